#pragma once
// A group of child coroutines: started on one executor, cancelled together,
// awaited together. Each child has a cancellation signal of its own, so
// cancel() reaches every child whatever operation it waits on.
//
// Threads: the executor runs one handler at a time (a strand, or a context
// run by one thread). spawn(), cancel(), join(), size() and the destructor are
// called on it, and the children run on it: a cancellation signal may only be
// emitted where its operation runs, and the group's books need no lock then.
//
// Cancellation: cancel() asks the children running at that moment to stop
// (terminal); children spawned afterwards run normally. A child waiting on
// something that cannot be interrupted (a call on the blocking pool) ends
// when that returns; join() waits for it.
//
// Failures: a child's exception touches no other child. join() rethrows the
// first one once no child is left, except from children cancelled before
// they ended, whose end (usually operation_aborted) is what was asked for.
//
// Lifetime: dropping the group cancels its children and does not wait for
// them; each child owns what it uses, since it may outlive the group. The
// group must outlive a pending join().
//
// Use:
//     TaskGroup group(co_await asio::this_coro::executor);
//     group.spawn(fetch(a));
//     group.spawn(fetch(b));
//     co_await group.join();   // both ended; the first failure is rethrown
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <map>
#include <memory>
#include <utility>
#include <vector>

#include "protocol/async_queue.hpp"

namespace varnel::core::inline base {

class TaskGroup {
public:
    explicit TaskGroup(boost::asio::any_io_executor ex) : ex_(std::move(ex)), st_(std::make_shared<State>(ex_)) {}
    TaskGroup(const TaskGroup&) = delete;
    TaskGroup& operator=(const TaskGroup&) = delete;
    ~TaskGroup() { cancel(); }

    // Starts `child` on the group's executor; it runs at once when the caller
    // is already on that executor, up to its first wait.
    void spawn(boost::asio::awaitable<void> child) {
        namespace asio = boost::asio;
        auto signal = std::make_shared<asio::cancellation_signal>();
        const uint64_t n = ++st_->last;
        st_->running.emplace(n, Child{signal, false});
        // The handler holds the signal: the slot lives as long as the child.
        asio::co_spawn(ex_, std::move(child),
                       asio::bind_cancellation_slot(signal->slot(), [st = st_, n, signal](std::exception_ptr e) {
                           st->ended(n, std::move(e));
                       }));
    }

    // Asks every child running now to stop.
    void cancel() {
        std::vector<std::shared_ptr<boost::asio::cancellation_signal>> signals;
        for (auto& [n, child] : st_->running) {
            child.cancelled = true;
            signals.push_back(child.signal);
        }
        // Emitting may end a child on the spot, which edits `running`.
        for (auto& s : signals) s->emit(boost::asio::cancellation_type::terminal);
    }

    // Completes once no child is left; rethrows the first failure (see above).
    boost::asio::awaitable<void> join() {
        auto st = st_;
        while (!st->running.empty()) co_await st->idle.wait();
        if (auto failure = std::exchange(st->failure, nullptr)) std::rethrow_exception(failure);
    }

    // Children not yet ended.
    std::size_t size() const { return st_->running.size(); }

private:
    struct Child {
        std::shared_ptr<boost::asio::cancellation_signal> signal;
        bool cancelled;
    };
    struct State {
        explicit State(const boost::asio::any_io_executor& ex) : idle(ex) {}
        std::map<uint64_t, Child> running;
        uint64_t last = 0;
        std::exception_ptr failure;
        protocol::Notify idle;  // the last child ended; join() re-checks

        void ended(uint64_t n, std::exception_ptr e) {
            auto it = running.find(n);
            if (e && !failure && it != running.end() && !it->second.cancelled) failure = std::move(e);
            if (it != running.end()) running.erase(it);
            if (running.empty()) idle.notify();
        }
    };

    boost::asio::any_io_executor ex_;
    std::shared_ptr<State> st_;
};

}  // namespace varnel::core::base
