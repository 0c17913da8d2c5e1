#pragma once
// The multiplexed connection: one WebSocket carrying two planes of JSON
// frames, served by a writer task and a reader task with keep-alive Pings,
// an idle limit and a liveness probe. The session sees only the Mux handle.
// The writer, the reader and the watchdog are tasks nobody awaits (their end
// closes the connection); what escapes one is logged (protocol/lone_task.hpp).
#include <atomic>
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "protocol/async_queue.hpp"
#include "protocol/json.hpp"
#include "protocol/ws_client.hpp"

namespace varnel::protocol {

inline constexpr std::size_t kMuxQueueCapacity = 64;
// Largest incoming message: a frame header and a 64 MiB body, the same
// bound that inflating a compressed body has.
inline constexpr std::size_t kMuxMessageLimit = 64u * 1024 * 1024 + 1;

struct MuxTimings {
    // The writer's keep-alive Ping period; the first Ping leaves one period after start.
    std::chrono::steady_clock::duration keepalive = std::chrono::seconds(15);
    // The reader gives up after this long without any message at all.
    std::chrono::steady_clock::duration idle = std::chrono::seconds(45);
    // After a probe Ping the reader waits at most this long.
    std::chrono::steady_clock::duration probe_window = std::chrono::seconds(6);
    // Once the Mux is dropped, the writer has this long to send what was
    // queued and its Close; a peer that takes no data cannot hold it longer.
    std::chrono::steady_clock::duration drain_limit = std::chrono::seconds(45);
};

using PlaneQueue = AsyncQueue<std::string>;
using WriterQueue = AsyncQueue<std::pair<uint8_t, std::string>>;

namespace detail {
struct MuxCore;
}

// The handle of one server connection. Move-only; dropping it sends what is
// queued, then a Close without status, and ends the connection.
struct Mux {
    std::shared_ptr<WriterQueue> writer;
    std::shared_ptr<std::atomic<bool>> zip;
    std::shared_ptr<Signal> probe_signal;
    // Bodies of plane-0 and plane-1 frames in arrival order; each ends once
    // the reader has ended and what it queued has been taken. Use pop(), or
    // wait_ready() and try_pop() to wait on several things without losing a body.
    std::shared_ptr<PlaneQueue> control_rx;
    std::shared_ptr<PlaneQueue> device_rx;

    Mux() = default;
    Mux(Mux&&) noexcept = default;
    Mux& operator=(Mux&& other) noexcept;
    Mux(const Mux&) = delete;
    Mux& operator=(const Mux&) = delete;
    ~Mux();

    std::shared_ptr<detail::MuxCore> core_;

private:
    void drop();
};

// Starts the writer and reader tasks on the connection's executor. Call it
// directly after the WebSocket opened, before anything is sent.
Mux start_mux(std::shared_ptr<WsConnection> ws, MuxTimings timings = {});

// Queues (plane, body) for the writer, waiting while 64 items are queued.
// Throws varnel::Error "mux writer closed" once the writer has ended.
boost::asio::awaitable<void> send_frame(Mux& mux, uint8_t plane, std::string body);

// Writes the message as compact JSON (through json::Codec<M>) and queues it.
template <class M>
boost::asio::awaitable<void> send_json_message(Mux& mux, uint8_t plane, const M& message) {
    std::string body;
    body.reserve(128);
    json::Codec<M>::write(body, message);
    co_await send_frame(mux, plane, std::move(body));
}

// Asks the writer for a "probe" Ping; repeated requests before it is sent give one.
void mux_probe(Mux& mux);

// Switches compression of outgoing frames; frames already encoded keep theirs.
void mux_set_zip(Mux& mux, bool on);

// The connection's strand, on which the reader and the writer run. Work that
// feeds the writer or drains the plane queues and runs here trades no thread
// hand-off with them: a wake-up posted to the strand one is on runs next on
// the same thread. None for a dropped Mux.
boost::asio::any_io_executor mux_executor(const Mux& mux);

// Opens the WebSocket (see ws_connect) and starts the Mux on it.
boost::asio::awaitable<Mux> connect_mux(std::string url, const TlsConnector* tls,
                                        std::chrono::steady_clock::duration timeout, MuxTimings timings = {});

}  // namespace varnel::protocol
