#include "core/browser/devtools.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <cstddef>
#include <vector>

#include "core/browser/devtools_commands.hpp"
#include "core/tools/find/find.hpp"
#include "protocol/error.hpp"
#include "protocol/lone_task.hpp"
#include "protocol/utf8.hpp"
#include "protocol/ws_client.hpp"

namespace varnel::core::inline browser {

namespace asio = boost::asio;
using protocol::WsConnection;

namespace {

// A screenshot comes back as one message of base64 text: well above Beast's
// default limit of 16 MiB.
constexpr std::size_t kMessageLimit = 64u << 20;
constexpr auto kConnectLimit = std::chrono::seconds(30);
constexpr auto kProbeLimit = std::chrono::seconds(3);
constexpr std::size_t kVersionBodyLimit = 1u << 20;

// Writes queued messages in order. It ends when the session is gone (the
// queue lost its sender) or a write fails; either way nobody can use the
// connection any more, so it closes the queue and takes the socket down,
// which also ends the reader.
asio::awaitable<void> cdp_writer(std::shared_ptr<WsConnection> conn, std::shared_ptr<WriterQueue> queue) {
    for (;;) {
        auto text = co_await queue->next();
        if (!text) break;
        try {
            co_await conn->write_text(*text);
        } catch (const std::exception&) {
            break;
        }
    }
    queue->close();
    conn->shutdown();
}

// Hands each reply to the command waiting for its id; events and replies
// nobody waits for are dropped. When the connection ends, every waiter fails
// at once and the writer queue closes, which marks the session dead.
asio::awaitable<void> cdp_reader(std::shared_ptr<WsConnection> conn, std::shared_ptr<CdpPendingReplies> pending,
                                 std::shared_ptr<WriterQueue> queue) {
    for (;;) {
        protocol::WsMessage message;
        try {
            message = co_await conn->read();
        } catch (const std::exception&) {
            break;
        }
        if (message.kind != protocol::WsKind::text) continue;
        json::Value reply;
        try {
            reply = parse_devtools_text(message.data);
        } catch (const std::exception&) {
            continue;
        }
        std::optional<uint64_t> id = devtools_reply_id(reply);
        if (!id) continue;
        std::lock_guard lock(pending->mutex);
        auto it = pending->slots.find(*id);
        if (it == pending->slots.end()) continue;
        auto slot = std::move(it->second);
        pending->slots.erase(it);
        slot->fill(std::move(reply));
    }
    // The queue first: a waiter that learns of the end finds the session dead.
    queue->close();
    std::lock_guard lock(pending->mutex);
    pending->ended = true;
    for (auto& [id, slot] : pending->slots) slot->close();
    pending->slots.clear();
}

}  // namespace

void CdpReplySlot::fill(json::Value reply) {
    {
        std::lock_guard lock(mutex_);
        if (reply_ || closed_) return;
        reply_.emplace(std::move(reply));
    }
    ready_.notify();
}

void CdpReplySlot::close() {
    {
        std::lock_guard lock(mutex_);
        if (reply_ || closed_) return;
        closed_ = true;
    }
    ready_.notify();
}

asio::awaitable<CdpReplySlot::Outcome> CdpReplySlot::wait(std::chrono::steady_clock::time_point deadline) {
    // The deadline only raises a flag: a reply wakes the waiter directly,
    // without a race of two operations to settle first, which costs hops
    // between threads on every command.
    asio::steady_timer timer(co_await asio::this_coro::executor, deadline);
    timer.async_wait([self = shared_from_this()](const boost::system::error_code& ec) {
        if (ec) return;
        {
            std::lock_guard lock(self->mutex_);
            self->expired_ = true;
        }
        self->ready_.notify();
    });
    for (;;) {
        {
            std::lock_guard lock(mutex_);
            if (reply_) co_return Outcome::Reply;
            if (closed_) co_return Outcome::Closed;
            if (expired_) co_return Outcome::TimedOut;
        }
        co_await ready_.wait();
    }
}

bool WriterQueue::send(std::string text) {
    {
        std::lock_guard lock(mutex_);
        if (closed_ || finished_) return false;
        items_.push_back(std::move(text));
    }
    ready_.notify();
    return true;
}

asio::awaitable<std::optional<std::string>> WriterQueue::next() {
    for (;;) {
        {
            std::lock_guard lock(mutex_);
            if (closed_) co_return std::nullopt;
            if (!items_.empty()) {
                std::string text = std::move(items_.front());
                items_.pop_front();
                co_return text;
            }
            if (finished_) co_return std::nullopt;
        }
        co_await ready_.wait();
    }
}

void WriterQueue::finish() {
    {
        std::lock_guard lock(mutex_);
        finished_ = true;
    }
    ready_.notify();
}

void WriterQueue::close() {
    std::deque<std::string> dropped;
    {
        std::lock_guard lock(mutex_);
        closed_ = true;
        dropped.swap(items_);
    }
    ready_.notify();
}

bool WriterQueue::closed() const {
    std::lock_guard lock(mutex_);
    return closed_;
}

json::Value CdpReplySlot::take() {
    std::lock_guard lock(mutex_);
    json::Value v = std::move(*reply_);
    return v;
}

BrowserSession::BrowserSession(std::shared_ptr<WriterQueue> queue, std::shared_ptr<CdpPendingReplies> pending,
                               std::optional<ChildProcess> child_process, uint32_t pid)
    : writer_queue(std::move(queue)), pending_replies(std::move(pending)), child(std::move(child_process)),
      process_id(pid) {}

BrowserSession::~BrowserSession() { writer_queue->finish(); }

asio::awaitable<std::optional<std::string>> browser_ws_url(uint16_t port) {
    try {
        auto answer = co_await protocol::http_get_loopback(port, "/json/version", kProbeLimit, kVersionBodyLimit);
        json::Value v = parse_devtools_text(protocol::lossy_utf8(answer.body));
        const json::Value* url = v.get("webSocketDebuggerUrl");
        if (url && url->is_string()) co_return url->as_string();
    } catch (const std::exception&) {
    }
    co_return std::nullopt;
}

asio::awaitable<std::shared_ptr<BrowserSession>> connect_browser(std::optional<ChildProcess> child, std::string ws_url,
                                                                 uint32_t process_id) {
    std::shared_ptr<WsConnection> conn;
    try {
        conn = co_await protocol::ws_connect(std::move(ws_url), nullptr, kConnectLimit);
    } catch (const Error& e) {
        throw e.context("connecting to the browser");
    } catch (const std::exception& e) {
        throw Error(e.what()).context("connecting to the browser");
    }
    conn->set_read_limit(kMessageLimit);

    auto queue = std::make_shared<WriterQueue>(conn->get_executor());
    auto pending = std::make_shared<CdpPendingReplies>();
    asio::co_spawn(conn->get_executor(), cdp_writer(conn, queue), protocol::lone_task("DevTools writer"));
    asio::co_spawn(conn->get_executor(), cdp_reader(conn, pending, queue), protocol::lone_task("DevTools reader"));

    auto session = std::make_shared<BrowserSession>(std::move(queue), std::move(pending), std::move(child), process_id);
    co_await attach_page(session);
    co_return session;
}

asio::awaitable<void> attach_page(std::shared_ptr<BrowserSession> session) {
    json::Value targets = co_await cdp_call(session, "Target.getTargets", json::Value::object(), std::nullopt);
    std::optional<std::string> target;
    if (const json::Array* infos = targets.get("targetInfos") ? targets.get("targetInfos")->if_array() : nullptr) {
        for (const auto& info : *infos) {
            const json::Value* type = info.get("type");
            if (!type || !type->is_string() || type->as_string() != "page") continue;
            // Only the first page counts; one without a usable id means a new page.
            const json::Value* id = info.get("targetId");
            if (id && id->is_string()) target = id->as_string();
            break;
        }
    }
    if (!target) {
        // Named first: GCC 12 miscompiles braced literals inside a co_await expression.
        json::Value blank = json::Object{{"url", "about:blank"}};
        json::Value created = co_await cdp_call(session, "Target.createTarget", std::move(blank), std::nullopt);
        const json::Value* id = created.get("targetId");
        if (!id || !id->is_string()) throw Error("no page");
        target = id->as_string();
    }
    json::Value which = json::Object{{"flatten", true}, {"targetId", *target}};
    json::Value attached = co_await cdp_call(session, "Target.attachToTarget", std::move(which), std::nullopt);
    const json::Value* sid = attached.get("sessionId");
    if (!sid || !sid->is_string()) throw Error("could not attach to the page");
    std::lock_guard lock(session->page_mutex);
    session->page_session = sid->as_string();
}

}  // namespace varnel::core::browser
