/*
 * Holds a run's switches as atomic flags and wakes sleeping tasks through one process-wide list of
 * waiters. Setting stop or pause wakes nobody by itself; request_wake sets its flag first and then
 * notifies, so a woken task can find the flag set. Each waiter registers a slot, which a
 * notification takes off the list and then signals.
 */
#include "core/session/session_control.hpp"

#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace asio = boost::asio;

namespace varnel::core::inline session {

std::shared_ptr<SessionControl> new_session_control() { return std::make_shared<SessionControl>(); }
bool stop_requested(const SessionControl& c) { return c.stopped.load(); }
void request_stop(SessionControl& c) { c.stopped.exchange(true); }
void set_paused(SessionControl& c) { c.paused.exchange(true); }
void clear_paused(SessionControl& c) { c.paused.exchange(false); }
bool is_paused(const SessionControl& c) { return c.paused.load(); }
bool take_wake(SessionControl& c) { return c.wake.exchange(false); }
void clear_wake(SessionControl& c) { c.wake.exchange(false); }

void request_wake(SessionControl& c) {
    c.wake.exchange(true);
    wake_notify().notify_waiters();
}

WakeNotify::Waiter::Waiter(WakeNotify& n, const asio::any_io_executor& ex)
    : n_(n), slot_(std::make_shared<Slot>(ex)) {
    std::lock_guard lk(n_.m_);
    it_ = n_.waiters_.insert(n_.waiters_.end(), slot_);
}

WakeNotify::Waiter::~Waiter() {
    std::lock_guard lk(n_.m_);
    // A notified slot was already taken off the list.
    if (slot_->listed) n_.waiters_.erase(it_);
}

asio::awaitable<void> WakeNotify::Waiter::wait() { co_await slot_->chan.async_receive(asio::use_awaitable); }

asio::awaitable<void> WakeNotify::wait() {
    // The registration lives in this coroutine's frame, so ending or cancelling the wait also
    // removes it.
    Waiter w(*this, co_await asio::this_coro::executor);
    co_await w.wait();
}

void WakeNotify::notify_waiters() {
    std::list<std::shared_ptr<Slot>> woken;
    {
        std::lock_guard lk(m_);
        // Cleared under the lock because the splice moves these nodes to the local list; a waiter
        // destroyed later must not erase its node from waiters_.
        for (auto& s : waiters_) s->listed = false;
        woken.splice(woken.end(), waiters_);
    }
    // Sent after unlocking. The shared pointers keep slots alive if their waiters go, and the
    // channel's one place holds the wake for a wait that starts later.
    for (auto& s : woken) s->chan.try_send(boost::system::error_code{});
}

size_t WakeNotify::waiter_count() const {
    std::lock_guard lk(m_);
    return waiters_.size();
}

WakeNotify& wake_notify() {
    static WakeNotify n;
    return n;
}

namespace {
std::atomic<bool> takeover_pending{false};
}

void set_takeover_pending() { takeover_pending.exchange(true); }
bool take_takeover_pending() { return takeover_pending.exchange(false); }

}  // namespace varnel::core::session
