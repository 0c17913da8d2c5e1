#pragma once
// Awaitable queues and signals that never lose an item to a cancelled wait:
// waiting for readiness is separate from taking, so a wait can race others
// (awaitable operators) and the item stays queued for the next take.
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <atomic>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>

namespace varnel::protocol {

// Wakes one waiter; a notification given while nobody waits is remembered,
// once. Spurious wake-ups are possible: waiters re-check their condition.
class Notify {
public:
    explicit Notify(const boost::asio::any_io_executor& ex) : chan_(ex, 1) {}
    void notify() { chan_.try_send(boost::system::error_code{}); }
    boost::asio::awaitable<void> wait() { co_await chan_.async_receive(boost::asio::use_awaitable); }

private:
    boost::asio::experimental::concurrent_channel<void(boost::system::error_code)> chan_;
};

// A one-shot signal that remembers at most one raise until it is taken.
// raise() may be called from any thread. Its notifier may be shared with
// other sources, so that one waiter watches them all.
class Signal {
public:
    explicit Signal(const boost::asio::any_io_executor& ex) : notify_(std::make_shared<Notify>(ex)) {}
    explicit Signal(std::shared_ptr<Notify> notify) : notify_(std::move(notify)) {}
    void raise() {
        if (!pending_.exchange(true)) notify_->notify();
    }
    // Consumes a pending raise; false when there is none.
    bool take() { return pending_.exchange(false); }
    bool pending() const { return pending_.load(); }
    // Completes once a raise is pending (without taking it).
    boost::asio::awaitable<void> wait_ready() {
        while (!pending_.load()) co_await notify_->wait();
    }

private:
    std::atomic<bool> pending_{false};
    std::shared_ptr<Notify> notify_;
};

// A bounded multi-producer queue with one receiver. It ends for the receiver
// once the producers closed it and it is drained; pushes fail once the
// receiver closed its side. A receiver that waits on several sources gives
// each the same Notify (wake_with) and takes with try_pop().
template <class T>
class AsyncQueue {
public:
    AsyncQueue(const boost::asio::any_io_executor& ex, std::size_t capacity)
        : capacity_(capacity), not_empty_(ex), not_full_(ex) {}

    // Waits for room; false (the item is dropped) when the receiver is gone.
    boost::asio::awaitable<bool> push(T item) {
        for (;;) {
            {
                std::unique_lock lock(mutex_);
                if (rx_closed_ || tx_closed_) co_return false;
                if (items_.size() < capacity_) {
                    items_.push_back(std::move(item));
                    bool room = items_.size() < capacity_;
                    auto also = also_;
                    lock.unlock();
                    not_empty_.notify();
                    if (also) also->notify();
                    if (room) not_full_.notify();  // pass the wake-up on to another waiting producer
                    co_return true;
                }
            }
            co_await not_full_.wait();
        }
    }

    // No more items: the receiver drains what is queued, then sees the end.
    void close_tx() {
        std::shared_ptr<Notify> also;
        {
            std::lock_guard lock(mutex_);
            tx_closed_ = true;
            also = also_;
        }
        not_empty_.notify();
        not_full_.notify();
        if (also) also->notify();
    }

    // From now on every arrival and the end also notify `n` (at once when an
    // item or the end is already there), besides wait_ready()'s own notifier.
    void wake_with(std::shared_ptr<Notify> n) {
        bool ready;
        {
            std::lock_guard lock(mutex_);
            also_ = n;
            ready = !items_.empty() || tx_closed_ || rx_closed_;
        }
        if (ready && n) n->notify();
    }

    // The receiver is gone: queued items are discarded and pushes fail.
    void close_rx() {
        std::deque<T> dropped;
        {
            std::lock_guard lock(mutex_);
            rx_closed_ = true;
            dropped.swap(items_);
        }
        not_full_.notify();
        not_empty_.notify();
    }

    std::optional<T> try_pop() {
        std::optional<T> out;
        {
            std::lock_guard lock(mutex_);
            if (items_.empty()) return out;
            out.emplace(std::move(items_.front()));
            items_.pop_front();
        }
        not_full_.notify();
        return out;
    }

    // Completes when an item is queued or the queue has ended.
    boost::asio::awaitable<void> wait_ready() {
        for (;;) {
            {
                std::lock_guard lock(mutex_);
                if (!items_.empty() || tx_closed_ || rx_closed_) co_return;
            }
            co_await not_empty_.wait();
        }
    }

    // The next item, or none once the queue has ended and is drained.
    boost::asio::awaitable<std::optional<T>> pop() {
        for (;;) {
            if (auto item = try_pop()) co_return item;
            if (ended()) co_return std::nullopt;
            co_await wait_ready();
        }
    }

    // Closed for sending (or receiving) and nothing left to take.
    bool ended() const {
        std::lock_guard lock(mutex_);
        return items_.empty() && (tx_closed_ || rx_closed_);
    }
    std::size_t size() const {
        std::lock_guard lock(mutex_);
        return items_.size();
    }

private:
    const std::size_t capacity_;
    mutable std::mutex mutex_;
    std::deque<T> items_;
    bool tx_closed_ = false;
    bool rx_closed_ = false;
    Notify not_empty_;
    Notify not_full_;
    std::shared_ptr<Notify> also_;  // set by wake_with
};

}  // namespace varnel::protocol
