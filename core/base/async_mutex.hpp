#pragma once
// A first-come, first-served mutex for coroutines: `co_await m.lock()` waits
// without holding a thread, and waiters get the lock in the order they asked.
// Asio has none; a std::mutex must never be held across a co_await.
//
// Threads: every member may be called from any thread; the waiter list is
// guarded by a std::mutex held only to push, pop or look.
//
// Cancellation: a waiter whose wait is cancelled leaves the line; when the
// lock had already been handed to it at that moment, it passes the lock on to
// the next waiter (or frees it), so a cancellation can never strand the lock.
//
// Lifetime: the mutex must outlive every guard and every waiter.
//
// Use:
//     auto guard = co_await m.lock();   // released when `guard` goes
//     if (auto g = m.try_lock()) { ... } // never waits
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>

namespace varnel::core::inline base {

class AsyncMutex {
public:
    // Holds the lock until destroyed or released.
    class Guard {
    public:
        Guard() = default;
        Guard(Guard&& o) noexcept : m_(o.m_) { o.m_ = nullptr; }
        Guard& operator=(Guard&& o) noexcept {
            if (this != &o) {
                release();
                m_ = o.m_;
                o.m_ = nullptr;
            }
            return *this;
        }
        Guard(const Guard&) = delete;
        Guard& operator=(const Guard&) = delete;
        ~Guard() { release(); }
        void release() noexcept {
            if (m_) std::exchange(m_, nullptr)->unlock();
        }
        explicit operator bool() const noexcept { return m_ != nullptr; }

    private:
        friend class AsyncMutex;
        explicit Guard(AsyncMutex* m) : m_(m) {}
        AsyncMutex* m_ = nullptr;
    };

    AsyncMutex() = default;
    AsyncMutex(const AsyncMutex&) = delete;
    AsyncMutex& operator=(const AsyncMutex&) = delete;

    // Waits for the lock in arrival order.
    boost::asio::awaitable<Guard> lock() {
        auto w = std::make_shared<Waiter>(co_await boost::asio::this_coro::executor);
        if (take_or_queue(w)) co_return Guard(this);
        try {
            co_await w->ready.async_receive(boost::asio::use_awaitable);
        } catch (...) {
            bool handed;
            {
                std::lock_guard lk(m_);
                handed = w->granted;
                if (!handed) std::erase(line_, w);
            }
            if (handed) unlock();  // it reached us as we left: pass it on
            throw;
        }
        co_return Guard(this);
    }

    // The lock at once, or an empty guard when it is held.
    Guard try_lock() {
        std::lock_guard lk(m_);
        if (locked_) return Guard();
        locked_ = true;
        return Guard(this);
    }

private:
    struct Waiter {
        explicit Waiter(const boost::asio::any_io_executor& ex) : ready(ex, 1) {}
        boost::asio::experimental::concurrent_channel<void(boost::system::error_code)> ready;
        bool granted = false;  // guarded by the mutex's m_
    };

    // Takes the lock when it is free (true), else puts `w` at the end of the line.
    bool take_or_queue(const std::shared_ptr<Waiter>& w) {
        std::lock_guard lk(m_);
        if (!locked_) return locked_ = true;
        line_.push_back(w);
        return false;
    }

    void unlock() noexcept {
        std::shared_ptr<Waiter> next;
        {
            std::lock_guard lk(m_);
            if (line_.empty()) {
                locked_ = false;
                return;
            }
            next = std::move(line_.front());
            line_.pop_front();
            next->granted = true;  // the lock stays held: it moves to `next`
        }
        // Sent outside the lock; a waiter that was cancelled meanwhile sees
        // `granted` and passes the lock on itself.
        next->ready.try_send(boost::system::error_code{});
    }

    std::mutex m_;
    bool locked_ = false;
    std::deque<std::shared_ptr<Waiter>> line_;
};

}  // namespace varnel::core::base
