#pragma once
// The DevTools connection to the controlled browser: one WebSocket carried by
// a writer and a reader task, and `BrowserSession`, the record of one
// connected browser. Commands go through core/browser/devtools_commands.hpp.
//
// Threads: every function may be called from any thread of the runtime; the
// locks inside a session each guard one short step and are never held across
// a co_await. The writer and the reader run on the connection's strand, so
// at most one read and one write are in flight.
//
// Lifetime: a session is shared (std::shared_ptr) by the browser slot and
// every tool call that uses it. Dropping the last reference closes the writer
// queue; the writer then ends and takes the connection down with it, and a
// browser started here is killed with its process group (`child`).
//
// A dead connection shows in one place: once the reader ends (the browser
// went away, the socket broke), every waiting command fails at once with "the
// browser was closed" and the writer queue closes, so the session counts as
// dead and the next tool call relaunches, adopted browsers included.
//
// The writer and the reader are tasks nobody awaits: what escapes either is
// logged (protocol/lone_task.hpp); their end shows as the dead session above.
// Bounds: a DevTools message is read up to 64 MiB (a screenshot comes as one
// message of base64 text); a larger one fails the read, which ends the
// connection as above. The /json/version answer is read up to 1 MiB.
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "core/platform/process.hpp"
#include "protocol/async_queue.hpp"
#include "protocol/json.hpp"

namespace varnel::core::inline browser {

// One command's reply: filled once by the reader, or closed when the
// connection ends. Filling and closing never wait.
class CdpReplySlot : public std::enable_shared_from_this<CdpReplySlot> {
public:
    explicit CdpReplySlot(const boost::asio::any_io_executor& ex) : ready_(ex) {}
    void fill(json::Value reply);
    void close();

    enum class Outcome { Reply, Closed, TimedOut };
    // Waits for the reply, the close or `deadline`. A reply that has arrived
    // is taken even when the deadline has passed as well. One waiter at most.
    boost::asio::awaitable<Outcome> wait(std::chrono::steady_clock::time_point deadline);
    // The reply, after wait() gave Outcome::Reply.
    json::Value take();

private:
    std::mutex mutex_;
    std::optional<json::Value> reply_;
    bool closed_ = false;
    bool expired_ = false;
    protocol::Notify ready_;
};

// The writer's queue of whole DevTools messages. Unbounded, so handing over
// a command never waits; sending fails once the writer has ended.
class WriterQueue {
public:
    explicit WriterQueue(const boost::asio::any_io_executor& ex) : ready_(ex) {}
    // False once closed.
    bool send(std::string text);
    // The writer's side: the next text, in order; none once the session let
    // go of the queue and it is drained, or once it was closed.
    boost::asio::awaitable<std::optional<std::string>> next();
    // The session is gone: the writer ends after what is queued.
    void finish();
    // The writer has ended: queued texts are dropped and sending fails.
    void close();
    bool closed() const;

private:
    mutable std::mutex mutex_;
    std::deque<std::string> items_;
    bool finished_ = false;
    bool closed_ = false;
    protocol::Notify ready_;
};

// Commands waiting for their replies, by id; shared with the reader.
struct CdpPendingReplies {
    std::mutex mutex;
    std::unordered_map<uint64_t, std::shared_ptr<CdpReplySlot>> slots;
    bool ended = false;  // the reader has ended: no reply will come again
};

struct BrowserSession {
    BrowserSession(std::shared_ptr<WriterQueue> queue, std::shared_ptr<CdpPendingReplies> pending,
                   std::optional<ChildProcess> child, uint32_t process_id);
    ~BrowserSession();
    BrowserSession(const BrowserSession&) = delete;
    BrowserSession& operator=(const BrowserSession&) = delete;

    // Whole DevTools messages for the writer, in order.
    const std::shared_ptr<WriterQueue> writer_queue;
    const std::shared_ptr<CdpPendingReplies> pending_replies;

    // The browser's process when it was started here (none when adopted).
    std::mutex child_mutex;
    std::optional<ChildProcess> child;

    std::atomic<uint64_t> next_id{1};

    // The DevTools session id of the attached page; none until attached.
    std::mutex page_mutex;
    std::optional<std::string> page_session;

    const uint32_t process_id;  // the browser's main process; 0 when unknown
};

// Reads a DevTools JSON text. Chromium cuts strings at UTF-16 units and then
// writes a lone surrogate as a \u escape: that reads as U+FFFD instead of
// refusing the whole message. (Defined in devtools_text.cpp, apart from the
// connection's coroutines.)
json::Value parse_devtools_text(std::string_view text);

// The command id a DevTools message answers: none for events and for ids
// that are fractions, texts or negative.
std::optional<uint64_t> devtools_reply_id(const json::Value& message);

// The browser's DevTools WebSocket address from its HTTP endpoint on
// 127.0.0.1:`port` ("webSocketDebuggerUrl" of /json/version, whatever the
// status), or none when the endpoint does not answer within 3 s or the
// answer lacks a string address. Never throws.
boost::asio::awaitable<std::optional<std::string>> browser_ws_url(uint16_t port);

// Opens the WebSocket (within 30 s), starts the writer and the reader,
// attaches a page and hands back the session, which takes over `child`. On
// failure `child` is dropped (a browser started here dies with it); a failed
// connection reads "connecting to the browser" over its cause.
boost::asio::awaitable<std::shared_ptr<BrowserSession>> connect_browser(std::optional<ChildProcess> child,
                                                                        std::string ws_url, uint32_t process_id);

// Finds the first "page" target (or creates an "about:blank" one), attaches
// to it and stores the new page session id.
boost::asio::awaitable<void> attach_page(std::shared_ptr<BrowserSession> session);

}  // namespace varnel::core::browser
