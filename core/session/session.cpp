#include "core/session/session.hpp"

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <deque>
#include <map>
#include <mutex>
#include <random>
#include <set>
#include <variant>

#include "core/session/activity.hpp"
#include "core/tools/exec.hpp"
#include "core/session/chat.hpp"
#include "core/session/invite.hpp"
#include "core/session/keystore.hpp"
#include "core/session/router.hpp"
#include "core/base/runtime.hpp"
#include "core/base/settings.hpp"
#include "core/session/session_control.hpp"
#include "core/session/tls.hpp"
#include "protocol/error.hpp"
#include "protocol/frame.hpp"
#include "protocol/mux.hpp"
#include "protocol/rpc.hpp"
#include "protocol/utf8.hpp"

namespace asio = boost::asio;

namespace varnel::core {

using protocol::ClientMsg;
using protocol::Mux;
using protocol::Notify;
using protocol::RpcRequest;
using protocol::RpcResponse;
using protocol::ServerMsg;

// ---------------------------------------------------------------- settings

namespace {
std::mutex g_member_mutex;
std::optional<std::string> g_pending_member_name;


std::mutex g_release_mutex;
ReleaseVerifier g_release_verifier;

bool starts_with_ci(std::string_view s, std::string_view prefix) {
    if (s.size() < prefix.size()) return false;
    for (size_t i = 0; i < prefix.size(); ++i) {
        char a = s[i];
        if (a >= 'A' && a <= 'Z') a = static_cast<char>(a - 'A' + 'a');
        if (a != prefix[i]) return false;
    }
    return true;
}
}  // namespace

void set_pending_member_name(std::optional<std::string> name) {
    std::lock_guard lock(g_member_mutex);
    g_pending_member_name = std::move(name);
}

std::optional<std::string> take_pending_member_name() {
    std::lock_guard lock(g_member_mutex);
    return std::exchange(g_pending_member_name, std::nullopt);
}

std::optional<std::string> device_name() {
    const char* v = std::getenv("COMPUTERNAME");
    if (!v || !*v || !protocol::is_valid_utf8(v)) return std::nullopt;
    return std::string(v);
}

void set_release_verifier(ReleaseVerifier verifier) {
    std::lock_guard lock(g_release_mutex);
    g_release_verifier = std::move(verifier);
}

namespace {
std::optional<UpdateNotice> verify_release_notice(const std::string& manifest, const std::string& signature) {
    ReleaseVerifier v;
    {
        std::lock_guard lock(g_release_mutex);
        v = g_release_verifier;
    }
    if (!v) throw Error(std::string(kNoReleaseKeyText));
    return v(manifest, signature);
}
}  // namespace

// ---------------------------------------------------------------- the session channel

namespace detail {
// The unbounded queue from the window's commands to one session. `wake` is
// the loop's signal, installed when the loop starts.
struct SessionInbox {
    std::mutex m;
    std::deque<ClientMsg> items;
    bool sender_gone = false;    // a newer session took the slot
    bool receiver_gone = false;  // the session ended
    std::shared_ptr<Notify> wake;

    void poke() {
        if (wake) wake->notify();
    }
};
}  // namespace detail

namespace {
std::mutex g_sender_mutex;
std::shared_ptr<detail::SessionInbox> g_session_sender;
}  // namespace

void send_client_msg(ClientMsg msg) {
    std::lock_guard lock(g_sender_mutex);
    if (g_session_sender) {
        std::lock_guard inner(g_session_sender->m);
        if (!g_session_sender->receiver_gone) {
            g_session_sender->items.push_back(std::move(msg));
            g_session_sender->poke();
            return;
        }
    }
    throw Error("not connected to the server");
}

std::shared_ptr<detail::SessionInbox> new_session_channel() {
    auto fresh = std::make_shared<detail::SessionInbox>();
    std::shared_ptr<detail::SessionInbox> old;
    {
        std::lock_guard lock(g_sender_mutex);
        old = std::exchange(g_session_sender, fresh);
    }
    if (old) {
        std::lock_guard inner(old->m);
        old->sender_gone = true;
        old->poke();
    }
    return fresh;
}

// ---------------------------------------------------------------- serving

boost::asio::awaitable<ServerMsg> recv_server_message(Mux& mux) {
    auto body = co_await mux.control_rx->pop();
    if (!body) throw Error("plane closed before a frame arrived");
    co_return protocol::server_msg_from_json(*body);
}

namespace {

struct Outcome {
    uint64_t serial = 0;
    std::optional<ResolvedCall> call;  // a tool call that leaves an activity record
    ActivitySnapshot snapshot;
    RpcResponse answer;
};

// What the loop shares with its requests and pumps, which may outlive it.
struct LoopShared {
    explicit LoopShared(const asio::any_io_executor& ex) : signal(std::make_shared<Notify>(ex)) {}
    std::shared_ptr<Notify> signal;  // something may be ready
    std::mutex m;
    std::deque<Outcome> done;
    bool closed = false;     // the loop ended: outcomes are dropped
    bool wake_seen = false;  // the process-wide wake fired
};

using CancelSignal = std::shared_ptr<asio::cancellation_signal>;

// Starts `work` on `ex` with a cancellation signal the caller keeps; the
// completion handler holds the signal so it lives as long as the operation.
template <class Work>
CancelSignal spawn_cancellable(const asio::any_io_executor& ex, Work work) {
    auto sig = std::make_shared<asio::cancellation_signal>();
    auto slot = sig->slot();
    asio::co_spawn(ex, std::move(work), asio::bind_cancellation_slot(slot, [sig](std::exception_ptr) {}));
    return sig;
}

// Error's own message, whole: what() would cut it at a NUL.
std::string outermost(const std::exception& e) {
    if (const auto* err = dynamic_cast<const Error*>(&e)) return err->message();
    return e.what();
}

asio::awaitable<void> run_request(std::shared_ptr<LoopShared> shared, uint64_t serial, RpcRequest request,
                                  DeviceContext ctx) {
    Outcome out;
    out.serial = serial;
    out.answer.id = request.id;
    // A tool call is read once: its snapshot, the router and its record share it.
    std::optional<ResolvedCall> call;
    try {
        call = take_tool_call(request);
        if (call) {
            // Only a file write reads anything for its snapshot, on the blocking
            // pool; the call outlives the read, which this coroutine awaits.
            if (call->name == "fs_write") {
                auto take = [&c = *call, root = ctx.device_root] { return snapshot_for_activity(c, root); };
                out.snapshot = co_await run_blocking(std::move(take));
            }
            out.answer.result = co_await route_tool_call(ctx, *call);
        } else {
            out.answer.result = co_await route_rpc(ctx, request.method, std::move(request.params));
        }
    } catch (const std::exception& e) {
        out.answer.result.reset();
        out.answer.error = protocol::RpcError{protocol::kRpcFailed, outermost(e)};
    }
    if (call && activity_tool_name(*call)) out.call = std::move(call);
    std::shared_ptr<Notify> signal;
    {
        std::lock_guard lock(shared->m);
        if (shared->closed) co_return;  // the session is gone: nothing is sent late
        shared->done.push_back(std::move(out));
        signal = shared->signal;
    }
    signal->notify();
}

// Wakes the loop whenever `queue` has a body or has ended; after each wake it
// waits until the loop took something before looking again, so the plane's
// back-pressure stays with the mux reader.
asio::awaitable<void> plane_pump(std::shared_ptr<protocol::PlaneQueue> queue, std::shared_ptr<Notify> signal,
                                 std::shared_ptr<Notify> rearm) {
    for (;;) {
        co_await queue->wait_ready();
        signal->notify();
        if (queue->ended()) co_return;
        co_await rearm->wait();
    }
}

asio::awaitable<void> wake_pump(std::shared_ptr<LoopShared> shared) {
    for (;;) {
        co_await wake_notify().wait();
        {
            std::lock_guard lock(shared->m);
            shared->wake_seen = true;
        }
        shared->signal->notify();
    }
}

struct InFlight {
    uint64_t id = 0;
    CancelSignal cancel;
};

// Everything the loop owns that must be torn down however it ends: requests
// in flight stop unanswered, the pumps stop, the session channel closes.
struct LoopGuard {
    std::shared_ptr<LoopShared> shared;
    std::shared_ptr<detail::SessionInbox> inbox;
    std::map<uint64_t, InFlight> in_flight;  // by serial, in arrival order
    std::vector<CancelSignal> pumps;

    ~LoopGuard() {
        {
            std::lock_guard lock(shared->m);
            shared->closed = true;
            shared->done.clear();
        }
        {
            std::lock_guard lock(inbox->m);
            inbox->receiver_gone = true;
            inbox->items.clear();
            inbox->wake.reset();
        }
        for (auto& [serial, f] : in_flight) f.cancel->emit(asio::cancellation_type::terminal);
        for (auto& p : pumps) p->emit(asio::cancellation_type::terminal);
    }
};

std::string response_body(const RpcResponse& answer) {
    std::string body;
    body.reserve(128);
    protocol::rpc_response_to_json(answer, body);
    return body;
}

void handle_server_message(std::string_view body, const LineSink& sink) {
    ServerMsg msg;
    try {
        msg = protocol::server_msg_from_json(body);
    } catch (const std::exception&) {
        return;  // not a server message: dropped without a line
    }
    if (auto* u = std::get_if<protocol::server::Usage>(&msg)) {
        sink(usage_line(usage_info_from(*u)));
    } else if (auto* e = std::get_if<protocol::server::Error>(&msg)) {
        sink(server_error_line(e->message));
    } else if (auto* ep = std::get_if<protocol::server::Endpoint>(&msg)) {
        sink(endpoint_line(endpoint_info_from(*ep)));
    } else if (auto* p = std::get_if<protocol::server::Policy>(&msg)) {
        set_policy_network(p->network);
        sink(policy_line(policy_info_from(*p)));
    } else if (auto* r = std::get_if<protocol::server::Release>(&msg)) {
        try {
            if (auto notice = verify_release_notice(r->manifest, r->signature)) sink(update_line(*notice));
        } catch (const std::exception& ex) {
            sink(update_ignored_line(outermost(ex)));
        }
    } else if (auto v = chat_ui_msg(std::move(msg))) {
        // None of the five kinds above is a conversation kind, so this is the
        // order the rules are given in.
        std::string line = "chat:";
        json::write(line, *v);
        sink(line);
    }
}

// One session's serving loop. Each source the loop waits on has its own
// step; a step returns false when the session ends.
class ServeLoop {
public:
    ServeLoop(Mux& mux, const asio::any_io_executor& ex, std::filesystem::path root,
              std::shared_ptr<ConsentState> consent, LineSink sink, std::shared_ptr<detail::SessionInbox> inbox)
        : mux_(mux),
          ex_(ex),
          guard_{std::make_shared<LoopShared>(ex), std::move(inbox), {}, {}},
          shared_(*guard_.shared),
          ctx_{std::move(root), std::move(consent)},
          sink_(std::move(sink)),
          device_rearm_(std::make_shared<Notify>(ex)),
          control_rearm_(std::make_shared<Notify>(ex)),
          rng_(std::random_device{}()) {
        {
            std::lock_guard lock(guard_.inbox->m);
            guard_.inbox->wake = shared_.signal;
        }
        guard_.pumps.push_back(spawn_cancellable(ex, plane_pump(mux.device_rx, shared_.signal, device_rearm_)));
        guard_.pumps.push_back(spawn_cancellable(ex, plane_pump(mux.control_rx, shared_.signal, control_rearm_)));
        guard_.pumps.push_back(spawn_cancellable(ex, wake_pump(guard_.shared)));
    }

    asio::awaitable<uint64_t> run() {
        for (;;) {
            bool go = true;
            switch (pick_ready()) {
                case Source::None: co_await shared_.signal->wait(); break;
                case Source::Wake: on_wake(); break;
                case Source::Window: go = co_await on_window_message(); break;
                case Source::Device: go = co_await on_device_request(); break;
                case Source::Finished: co_await on_finished(); break;
                case Source::Server: go = on_server_message(); break;
            }
            if (!go) co_return served_;
        }
    }

private:
    enum class Source { Wake, Window, Device, Finished, Server, None };

    // A source with something to take, starting from a random one: no source has priority.
    Source pick_ready() {
        bool ready[5];
        {
            std::lock_guard lock(shared_.m);
            ready[0] = shared_.wake_seen;
            ready[3] = !shared_.done.empty();
        }
        {
            std::lock_guard lock(guard_.inbox->m);
            ready[1] = !guard_.inbox->items.empty() || guard_.inbox->sender_gone;
        }
        ready[2] = mux_.device_rx->size() > 0 || mux_.device_rx->ended();
        ready[4] = mux_.control_rx->size() > 0 || mux_.control_rx->ended();
        int start = static_cast<int>(rng_() % 5);
        for (int k = 0; k < 5; ++k)
            if (ready[(start + k) % 5]) return static_cast<Source>((start + k) % 5);
        return Source::None;
    }

    // The user says the network is back: test the link now.
    void on_wake() {
        {
            std::lock_guard lock(shared_.m);
            shared_.wake_seen = false;
        }
        protocol::mux_probe(mux_);
    }

    // A message from the window; false when a newer session took over.
    asio::awaitable<bool> on_window_message() {
        std::optional<ClientMsg> msg;
        {
            std::lock_guard lock(guard_.inbox->m);
            if (!guard_.inbox->items.empty()) {
                msg.emplace(std::move(guard_.inbox->items.front()));
                guard_.inbox->items.pop_front();
            }
        }
        if (!msg) co_return false;
        co_await protocol::send_frame(mux_, protocol::kPlaneControl, protocol::client_msg_to_string(*msg));
        co_return true;
    }

    // A device request; false when the device plane ended.
    asio::awaitable<bool> on_device_request() {
        auto body = mux_.device_rx->try_pop();
        device_rearm_->notify();
        if (!body) co_return false;
        RpcRequest request = protocol::rpc_request_from_json(*body);
        sink_(device_request_line(request.method, request.id));
        if (request.method == "cancel") {
            co_await cancel_all();
            co_return true;
        }
        uint64_t serial = ++next_serial_;
        uint64_t id = request.id;
        auto cancel = spawn_cancellable(ex_, run_request(guard_.shared, serial, std::move(request), ctx_));
        guard_.in_flight.emplace(serial, InFlight{id, std::move(cancel)});
        co_return true;
    }

    // Every request in flight stops and is answered as cancelled, once per id.
    asio::awaitable<void> cancel_all() {
        std::set<uint64_t> ids;
        for (auto& [serial, f] : guard_.in_flight) {
            ids.insert(f.id);
            f.cancel->emit(asio::cancellation_type::terminal);
        }
        guard_.in_flight.clear();
        for (uint64_t id : ids) {
            RpcResponse answer;
            answer.id = id;
            answer.error = protocol::RpcError{protocol::kRpcCancelled, "stopped by the user"};
            co_await protocol::send_frame(mux_, protocol::kPlaneDevice, response_body(answer));
        }
    }

    // A request finished: its answer goes out, then its activity record.
    asio::awaitable<void> on_finished() {
        Outcome out;
        {
            std::lock_guard lock(shared_.m);
            out = std::move(shared_.done.front());
            shared_.done.pop_front();
        }
        if (!guard_.in_flight.erase(out.serial)) co_return;  // cancelled meanwhile
        co_await protocol::send_frame(mux_, protocol::kPlaneDevice, response_body(out.answer));
        std::optional<json::Value> record;
        if (out.call) record = build_activity_record(*out.call, std::move(out.snapshot), out.answer);
        if (record) {
            std::string line = "activity:";
            json::write(line, *record);
            sink_(line);
        }
        ++served_;
    }

    // A server message; false when the control plane ended.
    bool on_server_message() {
        auto body = mux_.control_rx->try_pop();
        control_rearm_->notify();
        if (!body) return false;
        handle_server_message(*body, sink_);
        return true;
    }

    Mux& mux_;
    asio::any_io_executor ex_;
    LoopGuard guard_;
    LoopShared& shared_;
    const DeviceContext ctx_;
    LineSink sink_;
    std::shared_ptr<Notify> device_rearm_, control_rearm_;
    uint64_t served_ = 0;
    uint64_t next_serial_ = 0;
    std::minstd_rand rng_;
};

}  // namespace

asio::awaitable<uint64_t> serve_loop(Mux& mux, std::filesystem::path root, std::shared_ptr<ConsentState> consent,
                                     LineSink sink, std::shared_ptr<detail::SessionInbox> inbox) {
    ServeLoop loop(mux, co_await asio::this_coro::executor, std::move(root), std::move(consent), std::move(sink),
                   std::move(inbox));
    co_return co_await loop.run();
}

asio::awaitable<uint64_t> serve_device_session(std::filesystem::path root, std::optional<std::string> invite,
                                               std::string address, std::shared_ptr<ConsentState> consent,
                                               LineSink sink) {
    protocol::DeviceKey key = co_await load_device_key_async();

    // Every TLS address needs the pin, whatever the case of its scheme; the
    // check comes before any network activity.
    std::optional<protocol::TlsConnector> tls;
    if (starts_with_ci(address, "wss://")) {
        auto pin = cert_pin();
        if (!pin) throw Error("wss:// needs the server's cert fingerprint (VARNEL_CERT_SHA256, or the app's setting)");
        tls = pinned_tls_connector(*pin);
    }

    const uint64_t timeout = connect_timeout();
    Mux mux = co_await protocol::connect_mux(address, tls ? &*tls : nullptr, std::chrono::seconds(timeout));

    ClientMsg::Hello hello;
    hello.proto = 2;
    hello.invite = invite_code_for_hello(invite);
    hello.member_name = take_pending_member_name();
    hello.device_id = key.device_id();
    hello.public_key = key.public_key_base64();
    hello.name = device_name();
    hello.takeover = take_takeover_pending();
    hello.zip = true;
    co_await protocol::send_frame(mux, protocol::kPlaneControl, protocol::client_msg_to_string(ClientMsg(hello)));

    ServerMsg first = co_await recv_server_message(mux);
    std::string nonce;
    if (auto* e = std::get_if<protocol::server::Error>(&first)) throw Error("server refused login: " + e->message);
    if (auto* c = std::get_if<protocol::server::Challenge>(&first)) {
        nonce = std::move(c->nonce);
    } else {
        throw Error("expected a challenge, got " + protocol::server_msg_debug(first));
    }

    ClientMsg::Proof proof;
    proof.signature = key.sign_base64(nonce);
    co_await protocol::send_frame(mux, protocol::kPlaneControl, protocol::client_msg_to_string(ClientMsg(proof)));

    ServerMsg second = co_await recv_server_message(mux);
    if (auto* e = std::get_if<protocol::server::Error>(&second)) throw Error("server rejected the device: " + e->message);
    auto* welcome = std::get_if<protocol::server::Welcome>(&second);
    if (!welcome) throw Error("unexpected reply after proof: " + protocol::server_msg_debug(second));

    protocol::mux_set_zip(mux, welcome->zip);
    sink(logged_in_line(welcome->server, welcome->proto, welcome->session_id));
    if (welcome->member) sink(member_line(MemberInfo{*welcome->member}));
    sink(status_online_line());
    sink(serving_tools_line(root.string()));
    auto inbox = new_session_channel();
    co_return co_await serve_loop(mux, std::move(root), std::move(consent), std::move(sink), std::move(inbox));
}

}  // namespace varnel::core
