#pragma once
// Racing an operation against a point in time, and waiting for a task that
// must not be cancelled with its waiter.
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>
#include <boost/system/system_error.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <chrono>
#include <exception>
#include <memory>
#include <optional>
#include <type_traits>

#include "protocol/lone_task.hpp"

namespace varnel::core::inline mcp::mcp_detail {

using Clock = std::chrono::steady_clock;

namespace detail {

// One race of an operation against a deadline. The operation, its timer and
// its stop signal live on one strand, so the signal is never emitted while the
// operation is being started on another thread. (Asio 1.81's parallel_group
// can touch its state after the group has completed on another thread when an
// operation finishes at once, which the runtime's several threads make
// happen; this race does without it.)
template <class T>
struct Race {
    explicit Race(const boost::asio::any_io_executor& ex) : strand(boost::asio::make_strand(ex)), timer(strand), done(ex, 1) {}
    boost::asio::strand<boost::asio::any_io_executor> strand;
    boost::asio::steady_timer timer;
    boost::asio::cancellation_signal stop;
    boost::asio::experimental::concurrent_channel<void(boost::system::error_code)> done;
    std::conditional_t<std::is_void_v<T>, bool, std::optional<T>> value{};
    std::exception_ptr error;
    bool late = false;
};

template <class T>
boost::asio::awaitable<std::shared_ptr<Race<T>>> race(Clock::time_point deadline, boost::asio::awaitable<T> op) {
    namespace asio = boost::asio;
    auto r = std::make_shared<Race<T>>(co_await asio::this_coro::executor);
    asio::post(r->strand, [r, deadline, op = std::move(op)]() mutable {
        auto finished = [r](std::exception_ptr e, auto... v) {
            r->timer.cancel();
            if (e) r->error = e;
            else if constexpr (sizeof...(v) == 0) r->value = true;
            else r->value.emplace(std::move(v)...);
            r->done.try_send(boost::system::error_code{});
        };
        asio::co_spawn(r->strand, std::move(op), asio::bind_cancellation_slot(r->stop.slot(), std::move(finished)));
        r->timer.expires_at(deadline);
        r->timer.async_wait([r](boost::system::error_code ec) {
            if (ec) return;
            r->late = true;
            r->stop.emit(asio::cancellation_type::terminal);
        });
    });
    // Our own caller may give up: the operation is stopped then, and still
    // awaited, since it may refer to the caller's locals.
    bool abandoned = false;
    try {
        co_await r->done.async_receive(asio::use_awaitable);
    } catch (const boost::system::system_error&) {
        abandoned = true;
    }
    if (abandoned) {
        asio::post(r->strand, [r] { r->stop.emit(asio::cancellation_type::terminal); });
        co_await asio::this_coro::reset_cancellation_state([](asio::cancellation_type) { return asio::cancellation_type::none; });
        co_await r->done.async_receive(asio::use_awaitable);
        r->error = nullptr;
        throw boost::system::system_error(asio::error::operation_aborted);
    }
    co_return r;
}

}  // namespace detail

// Runs `op` until `deadline`: its result (or its exception), or none when
// the deadline came first; `op` is then stopped and awaited, so it must
// honour cancellation.
template <class T>
boost::asio::awaitable<std::optional<T>> before(Clock::time_point deadline, boost::asio::awaitable<T> op) {
    auto r = co_await detail::race(deadline, std::move(op));
    if (r->late && !r->value) co_return std::nullopt;
    if (r->error) std::rethrow_exception(r->error);
    co_return std::move(r->value);
}

// The same for an operation without a result: false when the deadline came first.
inline boost::asio::awaitable<bool> before(Clock::time_point deadline, boost::asio::awaitable<void> op) {
    auto r = co_await detail::race(deadline, std::move(op));
    if (r->late && !r->value) co_return false;
    if (r->error) std::rethrow_exception(r->error);
    co_return true;
}

inline boost::asio::awaitable<void> sleep_for(Clock::duration d) {
    boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor, d);
    co_await timer.async_wait(boost::asio::use_awaitable);
}

// Starts `task` as a task of its own and waits for its end. Cancelling the
// waiter stops only the waiting: the task runs on to its end, since it
// records an outcome that must not be lost (co_spawn with use_awaitable would
// pass the cancellation into it). The task's own failure is logged
// (protocol/lone_task.hpp) as `name`.
inline boost::asio::awaitable<void> run_detached_and_wait(boost::asio::awaitable<void> task, const char* name) {
    namespace asio = boost::asio;
    using Done = asio::experimental::concurrent_channel<void(boost::system::error_code)>;
    auto ex = co_await asio::this_coro::executor;
    auto done = std::make_shared<Done>(ex, 1);
    asio::co_spawn(ex, std::move(task), [done, name](std::exception_ptr e) {
        if (e) protocol::log_escaped(name, e);
        done->try_send(boost::system::error_code{});
    });
    co_await done->async_receive(asio::use_awaitable);
}

}  // namespace varnel::core::mcp::mcp_detail
