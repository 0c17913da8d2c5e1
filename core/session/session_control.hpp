#pragma once
// The switches through which the window steers one run of the device, the
// process-wide wake notification, and the takeover flag of a run's first login.
#include <atomic>
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <list>
#include <memory>
#include <mutex>

namespace varnel::core::inline session {

// One run of the device (one `start`). The window's commands write the flags
// from any thread; the supervisor and its watcher read them. No lock.
struct SessionControl {
    std::atomic<bool> paused{false};
    std::atomic<bool> stopped{false};  // never cleared
    std::atomic<bool> wake{false};
};

std::shared_ptr<SessionControl> new_session_control();
bool stop_requested(const SessionControl& c);
void request_stop(SessionControl& c);
void set_paused(SessionControl& c);
void clear_paused(SessionControl& c);
bool is_paused(const SessionControl& c);
// Sets `wake` and wakes every current waiter of `wake_notify()`.
void request_wake(SessionControl& c);
// Reads `wake` and clears it in one step (the reconnect wait).
bool take_wake(SessionControl& c);
// Clears `wake` (the supervisor, before each session).
void clear_wake(SessionControl& c);

// Wakes every task waiting at the moment of the call. It keeps no permit: a
// task that starts waiting afterwards waits for the next call.
class WakeNotify {
    struct Slot {
        explicit Slot(const boost::asio::any_io_executor& ex) : chan(ex, 1) {}
        boost::asio::experimental::concurrent_channel<void(boost::system::error_code)> chan;
        bool listed = true;  // under the notification's lock
    };

public:
    // A registration: it counts as waiting from its creation, so a caller can
    // register, check its conditions and then wait without missing a wake.
    class Waiter {
    public:
        Waiter(WakeNotify& n, const boost::asio::any_io_executor& ex);
        Waiter(const Waiter&) = delete;
        Waiter& operator=(const Waiter&) = delete;
        ~Waiter();
        // Completes at the first wake after this registration (at once when
        // one has already come). Cancellable.
        boost::asio::awaitable<void> wait();

    private:
        WakeNotify& n_;
        std::shared_ptr<Slot> slot_;
        std::list<std::shared_ptr<Slot>>::iterator it_;
    };

    // Registers and waits for the next wake.
    boost::asio::awaitable<void> wait();
    void notify_waiters();
    size_t waiter_count() const;

private:
    mutable std::mutex m_;
    std::list<std::shared_ptr<Slot>> waiters_;
};

// The process's one wake notification, created on first use.
WakeNotify& wake_notify();

// The first Hello after a `start` asks the server to take over from an older
// connection of this device.
void set_takeover_pending();
bool take_takeover_pending();

}  // namespace varnel::core::session
