#include "core/session/session.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <algorithm>
#include <atomic>
#include <cstdlib>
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
#include "core/base/task_group.hpp"
#include "core/base/settings.hpp"
#include "core/session/session_control.hpp"
#include "core/session/tls.hpp"
#include "protocol/ascii.hpp"
#include "protocol/error.hpp"
#include "protocol/frame.hpp"
#include "protocol/mux.hpp"
#include "protocol/rpc.hpp"
#include "protocol/utf8.hpp"

namespace asio = boost::asio;

namespace varnel::core::inline session {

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
    return s.size() >= prefix.size() && protocol::equal_ignoring_ascii_case(s.substr(0, prefix.size()), prefix);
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

namespace {
std::mutex g_sender_mutex;
UnboundedSender<ClientMsg> g_session_sender;  // the live session's, or none
}  // namespace

void send_client_msg(ClientMsg msg) {
    std::lock_guard lock(g_sender_mutex);
    if (g_session_sender.send(std::move(msg))) throw Error("not connected to the server");
}

SessionChannel new_session_channel(const asio::any_io_executor& ex) {
    auto fresh = make_unbounded_queue<ClientMsg>(ex);
    UnboundedSender<ClientMsg> old;
    {
        std::lock_guard lock(g_sender_mutex);
        old = std::exchange(g_session_sender, std::move(fresh.sender));
    }
    // `old` goes here, outside the lock: the older channel closes.
    return std::move(fresh.receiver);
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

// Error's own message, whole: what() would cut it at a NUL.
std::string outermost(const std::exception& e) {
    if (const auto* err = dynamic_cast<const Error*>(&e)) return err->message();
    return e.what();
}

// One request, from its snapshot to its outcome, which goes to the loop. Once
// the loop is gone the queue refuses it: nothing is sent late.
asio::awaitable<void> run_request(UnboundedSender<Outcome> done, uint64_t serial, RpcRequest request,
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
    done.send(std::move(out));  // given back unsent once the session is gone
}

// Sets `seen` and wakes the loop at every process-wide wake.
asio::awaitable<void> wake_pump(std::shared_ptr<std::atomic<bool>> seen, std::shared_ptr<Notify> loop) {
    for (;;) {
        co_await wake_notify().wait();
        seen->store(true);
        loop->notify();
    }
}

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

// One session's serving loop (see serve_loop in the header). Each turn takes
// one event without waiting, or waits on `ready_` when no source has one; each
// source has its own step, which returns false when the session ends.
class ServeLoop {
public:
    ServeLoop(Mux& mux, const asio::any_io_executor& ex, std::filesystem::path root,
              std::shared_ptr<ConsentState> consent, LineSink sink, SessionChannel inbox)
        : mux_(mux),
          ready_(std::make_shared<Notify>(ex)),
          inbox_(std::move(inbox)),
          finished_(make_unbounded_queue<Outcome>(ex)),
          requests_(ex),
          pumps_(ex),
          ctx_{std::move(root), std::move(consent)},
          sink_(std::move(sink)),
          rng_(std::random_device{}()) {
        inbox_.wake_with(ready_);
        finished_.receiver.wake_with(ready_);
        mux_.device_rx->wake_with(ready_);
        mux_.control_rx->wake_with(ready_);
        pumps_.spawn(wake_pump(wake_seen_, ready_));
    }

    asio::awaitable<uint64_t> run() {
        for (;;) {
            Event event = take_event();
            if (std::holds_alternative<std::monostate>(event)) {
                co_await ready_->wait();
            } else if (std::holds_alternative<Ended>(event)) {
                co_return served_;
            } else if (std::holds_alternative<Wake>(event)) {
                protocol::mux_probe(mux_);  // the user says the network is back: test the link now
            } else if (auto* msg = std::get_if<ClientMsg>(&event)) {
                co_await protocol::send_frame(mux_, protocol::kPlaneControl, protocol::client_msg_to_string(*msg));
            } else if (auto* request = std::get_if<DeviceBody>(&event)) {
                co_await on_device_request(request->body);
            } else if (auto* out = std::get_if<Outcome>(&event)) {
                co_await on_finished(std::move(*out));
            } else {
                handle_server_message(std::get<ServerBody>(event).body, sink_);
            }
        }
    }

private:
    struct Wake {};
    struct Ended {};  // a source closed: the session ends normally
    struct DeviceBody {
        std::string body;
    };
    struct ServerBody {
        std::string body;
    };
    using Event = std::variant<std::monostate, Wake, ClientMsg, DeviceBody, Outcome, ServerBody, Ended>;
    static constexpr unsigned kSources = 5;

    // One event from the first source that has one, starting at a random
    // source: none has priority. Nothing when every source is empty.
    Event take_event() {
        const unsigned first = rng_() % kSources;
        for (unsigned k = 0; k < kSources; ++k) {
            Event e = take_from((first + k) % kSources);
            if (!std::holds_alternative<std::monostate>(e)) return e;
        }
        return {};
    }

    Event take_from(unsigned source) {
        switch (source) {
            case 0:
                if (wake_seen_->exchange(false)) return Wake{};
                break;
            case 1:
                // Ends only when a newer session took the channel.
                if (auto msg = inbox_.try_receive()) return std::move(*msg);
                if (inbox_.ended()) return Ended{};
                break;
            case 2:
                if (auto body = mux_.device_rx->try_pop()) return DeviceBody{std::move(*body)};
                if (mux_.device_rx->ended()) return Ended{};
                break;
            case 3:
                if (auto out = finished_.receiver.try_receive()) return std::move(*out);
                break;
            case 4:
                if (auto body = mux_.control_rx->try_pop()) return ServerBody{std::move(*body)};
                if (mux_.control_rx->ended()) return Ended{};
                break;
        }
        return {};
    }

    asio::awaitable<void> on_device_request(const std::string& body) {
        RpcRequest request = protocol::rpc_request_from_json(body);
        sink_(device_request_line(request.method, request.id));
        if (request.method == "cancel") {
            co_await cancel_all();
            co_return;
        }
        uint64_t serial = ++next_serial_;
        in_flight_.emplace(serial, request.id);
        requests_.spawn(run_request(finished_.sender, serial, std::move(request), ctx_));
    }

    // Every request in flight stops and is answered as cancelled, once per id.
    asio::awaitable<void> cancel_all() {
        std::set<uint64_t> ids;
        for (auto& [serial, id] : in_flight_) ids.insert(id);
        in_flight_.clear();
        requests_.cancel();
        for (uint64_t id : ids) {
            RpcResponse answer;
            answer.id = id;
            answer.error = protocol::RpcError{protocol::kRpcCancelled, "stopped by the user"};
            co_await protocol::send_frame(mux_, protocol::kPlaneDevice, response_body(answer));
        }
    }

    // A request finished: its answer goes out, then its activity record.
    asio::awaitable<void> on_finished(Outcome out) {
        if (!in_flight_.erase(out.serial)) co_return;  // cancelled meanwhile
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

    Mux& mux_;
    std::shared_ptr<Notify> ready_;  // some source may have an event
    std::shared_ptr<std::atomic<bool>> wake_seen_ = std::make_shared<std::atomic<bool>>(false);
    SessionChannel inbox_;
    UnboundedQueue<Outcome> finished_;
    std::map<uint64_t, uint64_t> in_flight_;  // request id by serial, in arrival order
    // Dropping the loop cancels their children, which own what they use and
    // may end later: a late outcome finds `finished_` closed.
    TaskGroup requests_;
    TaskGroup pumps_;
    const DeviceContext ctx_;
    LineSink sink_;
    uint64_t served_ = 0;
    uint64_t next_serial_ = 0;
    std::minstd_rand rng_;
};

}  // namespace

asio::awaitable<uint64_t> serve_loop(Mux& mux, std::filesystem::path root, std::shared_ptr<ConsentState> consent,
                                     LineSink sink, SessionChannel inbox) {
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
    // The loop runs on the connection's strand: a request read, its answer
    // queued and the writer woken are then steps taken one after another on
    // one thread, where a strand of its own cost a thread wake-up for each.
    const asio::any_io_executor on_connection = protocol::mux_executor(mux);
    auto inbox = new_session_channel(on_connection);
    // Named, not a temporary: GCC 12 destroys temporaries of a co_await
    // expression twice. Cancelling this coroutine reaches the loop through it.
    auto loop = asio::co_spawn(on_connection,
                               serve_loop(mux, std::move(root), std::move(consent), std::move(sink), std::move(inbox)),
                               asio::use_awaitable);
    co_return co_await std::move(loop);
}

}  // namespace varnel::core::session
