#pragma once
// The blocking pool: file I/O, hashing, walks, searches and process waits run
// here, never on the runtime's threads.
#include <boost/asio/awaitable.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <type_traits>
#include <utility>

namespace varnel::core {

boost::asio::thread_pool& blocking_pool();

namespace detail {
// A coroutine function rather than a coroutine lambda: its parameter lives in
// the coroutine frame, where a lambda's captures would not.
template <class F>
boost::asio::awaitable<std::invoke_result_t<F>> call_here(F f) {
    if constexpr (std::is_void_v<std::invoke_result_t<F>>) {
        f();
        co_return;
    } else {
        co_return f();
    }
}
}  // namespace detail

// GCC 12 destroys a closure twice when it is a temporary inside a co_await
// expression and captures anything non-trivial. Bind it to a named local and
// move it in:  auto work = [..] {..};  co_await run_blocking(std::move(work));
//
// Runs f on the blocking pool and resumes the caller on its own executor with
// f's result (or its exception). Not a coroutine itself: f moves straight
// into the pool coroutine's frame.
//
// The caller's cancellation is not passed on: f cannot be interrupted, and
// asio would deliver it on a pool thread, racing the pool coroutine's own
// slot and possibly outliving it. A cancelled caller resumes once f is done.
template <class F>
boost::asio::awaitable<std::invoke_result_t<F>> run_blocking(F f) {
    return boost::asio::co_spawn(blocking_pool().get_executor(), detail::call_here(std::move(f)),
                                 boost::asio::bind_cancellation_slot(boost::asio::cancellation_slot(),
                                                                     boost::asio::use_awaitable));
}

}  // namespace varnel::core
