#include "protocol/mux.hpp"

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <random>

#include "protocol/error.hpp"
#include "protocol/frame.hpp"
#include "protocol/lone_task.hpp"

namespace varnel::protocol {

namespace asio = boost::asio;
using asio::use_awaitable;
using Clock = std::chrono::steady_clock;

namespace detail {

// State shared by the writer, the reader and its idle watchdog. Everything
// here is touched only on the connection's strand.
struct MuxCore {
    MuxCore(std::shared_ptr<WsConnection> w, MuxTimings t)
        : ws(std::move(w)), strand(ws->get_executor()), timings(t), watchdog(strand), drain_timer(strand) {}

    std::shared_ptr<WsConnection> ws;
    asio::any_io_executor strand;
    MuxTimings timings;

    // Reader: the idle deadline, moved by every message, Pings and Pongs included.
    Clock::time_point deadline{};
    asio::steady_timer watchdog;
    asio::cancellation_signal reader_cancel;
    bool reader_done = false;
    bool delivering = false;    // waiting for room in a plane queue
    bool probe_parked = false;  // a probe went out while delivering

    // Writer.
    std::shared_ptr<Notify> writer_wake;  // its queue, the probe and the keep-alive clock
    asio::cancellation_signal writer_cancel;
    asio::steady_timer drain_timer;
    bool writer_done = false;

    void touch() { deadline = Clock::now() + timings.idle; }

    // The writer sent a probe Ping. While the reader waits for queue room it
    // is kept for the reader's next pass, as a message waiting there would be.
    void probe_sent() {
        if (delivering) probe_parked = true;
        else apply_probe();
    }
    void apply_probe() {
        auto limit = Clock::now() + timings.probe_window;
        if (limit < deadline) {
            deadline = limit;
            watchdog.expires_at(deadline);  // wakes the watchdog to re-arm earlier
        }
    }
    void idle_expired() {
        // Ends the connection even while the reader waits for queue room.
        reader_cancel.emit(asio::cancellation_type::terminal);
        ws->shutdown();
    }
};

namespace {

asio::awaitable<void> watchdog_loop(std::shared_ptr<MuxCore> c) {
    for (;;) {
        if (c->reader_done) co_return;
        if (Clock::now() >= c->deadline) {
            c->idle_expired();
            co_return;
        }
        c->watchdog.expires_at(c->deadline);
        boost::system::error_code ec;
        co_await c->watchdog.async_wait(asio::redirect_error(use_awaitable, ec));
    }
}

asio::awaitable<void> reader_loop(std::shared_ptr<MuxCore> c, std::shared_ptr<PlaneQueue> control,
                                  std::shared_ptr<PlaneQueue> device) {
    try {
        for (;;) {
            WsMessage m = co_await c->ws->read();
            c->touch();
            if (m.kind != WsKind::binary || m.data.empty()) continue;
            auto frame = decode_frame(m.data);
            if (!frame) break;
            m.data = std::string();
            PlaneQueue* q = frame->first == kPlaneControl ? control.get()
                            : frame->first == kPlaneDevice ? device.get()
                                                           : nullptr;
            if (!q) continue;
            c->delivering = true;
            bool delivered = co_await q->push(std::move(frame->second));
            c->delivering = false;
            if (c->probe_parked) {
                c->probe_parked = false;
                c->apply_probe();
            }
            if (!delivered) break;  // the Mux was dropped
        }
    } catch (...) {
        // A Close, the end of the stream, a read error or the idle limit: the
        // closed plane queues are the only sign.
    }
    c->reader_done = true;
    c->delivering = false;
    c->watchdog.cancel();
    control->close_tx();
    device->close_tx();
}

asio::awaitable<void> writer_loop(std::shared_ptr<MuxCore> c, std::shared_ptr<WriterQueue> queue,
                                  std::shared_ptr<std::atomic<bool>> zip, std::shared_ptr<Signal> probe) {
    // The queue, the probe and the keep-alive clock all notify `wake`: one
    // wait for the three, so a queued frame costs one hand-off to the writer.
    auto wake = c->writer_wake;
    asio::steady_timer tick(c->strand);
    auto next_tick = Clock::now() + c->timings.keepalive;
    auto arm_tick = [&tick, &next_tick, wake] {
        tick.expires_at(next_tick);
        tick.async_wait([wake](boost::system::error_code ec) {
            if (!ec) wake->notify();
        });
    };
    arm_tick();
    std::minstd_rand rng(std::random_device{}());
    try {
        for (bool done = false; !done;) {
            bool item_ready = queue->size() > 0 || queue->ended();
            bool tick_due = Clock::now() >= next_tick;
            bool probe_ready = probe->pending();
            if (!item_ready && !tick_due && !probe_ready) {
                co_await wake->wait();
                continue;
            }
            // One event per pass, starting at a random one so that none has priority.
            unsigned first = rng() % 3;
            for (unsigned k = 0; k < 3; ++k) {
                unsigned event = (first + k) % 3;
                if (event == 0 && item_ready) {
                    auto item = queue->try_pop();
                    if (!item) {
                        done = true;  // every sender is gone and the queue is drained
                        break;
                    }
                    std::vector<uint8_t> frame = encode_frame(item->first, item->second, zip->load());
                    item.reset();
                    co_await c->ws->write_binary(
                        std::string_view(reinterpret_cast<const char*>(frame.data()), frame.size()));
                    break;
                }
                if (event == 1 && tick_due) {
                    // A missed tick is not lost: one Ping per pass until the schedule is caught up.
                    next_tick += c->timings.keepalive;
                    arm_tick();
                    co_await c->ws->ping("");
                    break;
                }
                if (event == 2 && probe_ready) {
                    probe->take();
                    c->probe_sent();
                    co_await c->ws->ping("probe");
                    break;
                }
            }
        }
    } catch (...) {
        // A failed send or flush ends the writer; nothing is reported.
    }
    queue->close_rx();  // send_frame fails from here on; what is left is discarded
    c->writer_done = true;
    c->drain_timer.cancel();
    c->ws->close();
}

}  // namespace
}  // namespace detail

Mux& Mux::operator=(Mux&& other) noexcept {
    if (this != &other) {
        drop();
        writer = std::move(other.writer);
        zip = std::move(other.zip);
        probe_signal = std::move(other.probe_signal);
        control_rx = std::move(other.control_rx);
        device_rx = std::move(other.device_rx);
        core_ = std::move(other.core_);
    }
    return *this;
}

Mux::~Mux() { drop(); }

void Mux::drop() {
    if (!core_) return;
    writer->close_tx();
    control_rx->close_rx();
    device_rx->close_rx();
    auto c = std::move(core_);
    asio::post(c->strand, [c] {
        if (c->writer_done) return;
        c->drain_timer.expires_after(c->timings.drain_limit);
        c->drain_timer.async_wait([c](boost::system::error_code ec) {
            if (ec || c->writer_done) return;
            c->writer_cancel.emit(asio::cancellation_type::terminal);
            c->ws->shutdown();
        });
    });
    writer.reset();
    zip.reset();
    probe_signal.reset();
    control_rx.reset();
    device_rx.reset();
}

Mux start_mux(std::shared_ptr<WsConnection> ws, MuxTimings timings) {
    auto ex = ws->get_executor();
    Mux mux;
    mux.core_ = std::make_shared<detail::MuxCore>(std::move(ws), timings);
    mux.core_->writer_wake = std::make_shared<Notify>(ex);
    mux.writer = std::make_shared<WriterQueue>(ex, kMuxQueueCapacity);
    mux.writer->wake_with(mux.core_->writer_wake);
    mux.zip = std::make_shared<std::atomic<bool>>(false);
    mux.probe_signal = std::make_shared<Signal>(mux.core_->writer_wake);
    mux.control_rx = std::make_shared<PlaneQueue>(ex, kMuxQueueCapacity);
    mux.device_rx = std::make_shared<PlaneQueue>(ex, kMuxQueueCapacity);

    asio::dispatch(ex, [c = mux.core_, q = mux.writer, zip = mux.zip, probe = mux.probe_signal,
                        control = mux.control_rx, device = mux.device_rx] {
        detail::MuxCore* raw = c.get();
        // Beast consumes control frames inside its read: the deadline moves here.
        c->ws->on_control([raw] { raw->touch(); });
        c->ws->set_read_limit(kMuxMessageLimit);
        c->touch();
        asio::co_spawn(c->strand, detail::writer_loop(c, q, zip, probe),
                       asio::bind_cancellation_slot(c->writer_cancel.slot(), lone_task("connection writer")));
        asio::co_spawn(c->strand, detail::reader_loop(c, control, device),
                       asio::bind_cancellation_slot(c->reader_cancel.slot(), lone_task("connection reader")));
        asio::co_spawn(c->strand, detail::watchdog_loop(c), lone_task("connection watchdog"));
    });
    return mux;
}

asio::awaitable<void> send_frame(Mux& mux, uint8_t plane, std::string body) {
    if (!mux.writer) throw Error("mux writer closed");
    // (co_await kept out of a condition: GCC 12 miscompiles it there.)
    bool queued = co_await mux.writer->push({plane, std::move(body)});
    if (!queued) throw Error("mux writer closed");
}

void mux_probe(Mux& mux) {
    if (mux.probe_signal) mux.probe_signal->raise();
}

void mux_set_zip(Mux& mux, bool on) {
    if (mux.zip) mux.zip->exchange(on);
}

asio::any_io_executor mux_executor(const Mux& mux) { return mux.core_ ? mux.core_->strand : asio::any_io_executor(); }

asio::awaitable<Mux> connect_mux(std::string url, const TlsConnector* tls, Clock::duration timeout,
                                 MuxTimings timings) {
    auto ws = co_await ws_connect(std::move(url), tls, timeout);
    co_return start_mux(std::move(ws), timings);
}

}  // namespace varnel::protocol
