#pragma once
// An unbounded queue between threads and coroutines: senders never wait, one
// receiver awaits the next item in arrival order. A mutex-guarded deque with
// a notifier (holding at most one pending wake-up, so no push is ever
// missed); asio's own channels are bounded.
//
// Threads: send, copies and drops of senders, and the receiver's drop may
// happen on any thread; the mutex is held only to push, pop, count or notify
// (which only posts), never across a co_await. receive() wakes on the
// executor given at creation.
//
// Waiting on several sources: give the receiver a shared Notify (wake_with);
// every arrival and the queue's end then also notify it, so one coroutine can
// wait on it for all its sources and take from each with try_receive().
//
// Closing: the queue is closed for the receiver once every sender is gone and
// it is empty (receive() then gives none); it is closed for the senders once
// the receiver is gone (send() gives the item back, and items not yet taken
// are dropped outside the lock).
//
// Lifetime: senders and the receiver share the queue; it lives as long as
// the last of them. What belongs to the receiver's executor (the notifiers)
// goes with the receiver, so a sender may outlive that executor's context.
//
// Use:
//     auto [tx, rx] = make_unbounded_queue<Msg>(executor);
//     tx.send(msg);                        // from anywhere, never waits
//     while (auto m = co_await rx.receive()) handle(*m);
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "protocol/async_queue.hpp"

namespace varnel::core::inline base {

namespace detail {
template <class T>
struct UnboundedShared {
    explicit UnboundedShared(const boost::asio::any_io_executor& ex) : notify(std::make_unique<protocol::Notify>(ex)) {}
    std::mutex m;
    std::deque<T> items;
    size_t senders = 0;
    bool receiver_gone = false;
    // Both belong to the receiver's executor and go with the receiver, so a
    // sender that outlives it (a process-wide slot) holds nothing of that
    // executor. Notified under the lock: a notify only posts.
    std::unique_ptr<protocol::Notify> notify;  // receive()'s own
    std::shared_ptr<protocol::Notify> also;    // shared with other sources (wake_with)

    void wake() {
        if (notify) notify->notify();
        if (also) also->notify();
    }
};
}  // namespace detail

// The sending side; copies share the queue. A default one is not connected:
// send() gives every item back.
template <class T>
class UnboundedSender {
public:
    UnboundedSender() = default;
    explicit UnboundedSender(std::shared_ptr<detail::UnboundedShared<T>> s) : s_(std::move(s)) {
        if (s_) {
            std::lock_guard lk(s_->m);
            ++s_->senders;
        }
    }
    UnboundedSender(const UnboundedSender& o) : UnboundedSender(o.s_) {}
    UnboundedSender(UnboundedSender&& o) noexcept : s_(std::move(o.s_)) {}
    UnboundedSender& operator=(UnboundedSender o) noexcept {
        release();
        s_ = std::move(o.s_);
        return *this;
    }
    ~UnboundedSender() { release(); }

    // Puts an item on the queue without waiting; gives it back when the
    // receiver is gone.
    std::optional<T> send(T item) {
        if (!s_) return item;
        std::lock_guard lk(s_->m);
        if (s_->receiver_gone) return item;
        s_->items.push_back(std::move(item));
        s_->wake();
        return std::nullopt;
    }
    explicit operator bool() const noexcept { return s_ != nullptr; }

private:
    void release() {
        if (!s_) return;
        {
            std::lock_guard lk(s_->m);
            if (--s_->senders == 0) s_->wake();
        }
        s_.reset();
    }
    std::shared_ptr<detail::UnboundedShared<T>> s_;
};

// The receiving side; dropping it closes the queue for the senders.
template <class T>
class UnboundedReceiver {
public:
    UnboundedReceiver() = default;
    explicit UnboundedReceiver(std::shared_ptr<detail::UnboundedShared<T>> s) : s_(std::move(s)) {}
    UnboundedReceiver(UnboundedReceiver&&) noexcept = default;
    UnboundedReceiver& operator=(UnboundedReceiver&& o) noexcept {
        if (this != &o) {
            UnboundedReceiver old(std::move(*this));
            s_ = std::move(o.s_);
        }
        return *this;
    }
    UnboundedReceiver(const UnboundedReceiver&) = delete;
    UnboundedReceiver& operator=(const UnboundedReceiver&) = delete;
    ~UnboundedReceiver() {
        if (!s_) return;
        std::deque<T> left;
        std::unique_ptr<protocol::Notify> own;
        std::shared_ptr<protocol::Notify> also;
        {
            std::lock_guard lk(s_->m);
            s_->receiver_gone = true;
            left.swap(s_->items);
            own.swap(s_->notify);
            also.swap(s_->also);
        }
        // Items never taken are destroyed here, outside the lock.
    }

    // The next item in arrival order, or none once every sender is gone and
    // the queue is empty. One receive() at a time.
    boost::asio::awaitable<std::optional<T>> receive() {
        if (!s_) co_return std::nullopt;
        for (;;) {
            if (auto item = try_receive()) co_return item;
            if (ended()) co_return std::nullopt;
            co_await s_->notify->wait();  // the receiver's to reset: alive here
        }
    }

    // The next item if one is queued; never waits. Use with ended().
    std::optional<T> try_receive() {
        if (!s_) return std::nullopt;
        std::lock_guard lk(s_->m);
        if (s_->items.empty()) return std::nullopt;
        std::optional<T> item(std::move(s_->items.front()));
        s_->items.pop_front();
        return item;
    }

    // Every sender is gone and nothing is left: no item will come.
    bool ended() const {
        if (!s_) return true;
        std::lock_guard lk(s_->m);
        return s_->senders == 0 && s_->items.empty();
    }

    // From now on every arrival and the end also notify `n` (at once when an
    // item or the end is already there), so nothing that came earlier is missed.
    void wake_with(std::shared_ptr<protocol::Notify> n) {
        if (!s_) return;
        std::lock_guard lk(s_->m);
        s_->also = std::move(n);
        if (s_->also && (!s_->items.empty() || s_->senders == 0)) s_->also->notify();
    }

private:
    std::shared_ptr<detail::UnboundedShared<T>> s_;
};

template <class T>
struct UnboundedQueue {
    UnboundedSender<T> sender;
    UnboundedReceiver<T> receiver;
};

// A new queue; its receiver is woken on `ex`.
template <class T>
UnboundedQueue<T> make_unbounded_queue(const boost::asio::any_io_executor& ex) {
    auto s = std::make_shared<detail::UnboundedShared<T>>(ex);
    return UnboundedQueue<T>{UnboundedSender<T>(s), UnboundedReceiver<T>(s)};
}

}  // namespace varnel::core::base
