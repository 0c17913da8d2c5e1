#pragma once
// The blocking pool: file I/O, hashing, walks, searches and process waits run
// here, never on the runtime's threads.
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <exception>
#include <optional>
#include <type_traits>
#include <utility>

namespace varnel::core::inline base {

boost::asio::thread_pool& blocking_pool();

namespace detail {
// Calls handed to the blocking pool whose results are not yet handed back.
std::atomic<uint64_t>& blocking_calls_in_flight();

template <class R> struct BlockingSignature { using type = void(std::exception_ptr, R); };
template <> struct BlockingSignature<void> { using type = void(std::exception_ptr); };
}  // namespace detail

// Waits until every result of the blocking pool has been handed back to its
// caller's executor, so that executor's io_context may be destroyed.
void wait_blocking_pool_idle();
// The same, giving up after `limit`: false while a call still runs (one that
// waits on a process, say), so an exit can leave without waiting for it.
bool wait_blocking_pool_idle_for(std::chrono::milliseconds limit);

// GCC 12 destroys a closure twice when it is a temporary inside a co_await
// expression and captures anything non-trivial. Bind it to a named local and
// move it in:  auto work = [..] {..};  co_await run_blocking(std::move(work));
//
// Runs f on the blocking pool and resumes the caller on its own executor with
// f's result (or its exception). Not a coroutine itself: f moves straight into
// the pool's task.
//
// Once the result is posted back the pool side holds nothing of the caller:
// no work guard, no executor. (co_spawn would keep a work guard on the
// caller's context until after the caller resumed, which may by then be gone.)
// The caller's cancellation is not passed on: f cannot be interrupted, so a
// cancelled caller resumes once f is done.
template <class F>
boost::asio::awaitable<std::invoke_result_t<F>> run_blocking(F f) {
    namespace asio = boost::asio;
    using R = std::invoke_result_t<F>;
    using Signature = typename detail::BlockingSignature<R>::type;
    auto start = [](auto handler, F f) {
        auto back = asio::get_associated_executor(handler);
        detail::blocking_calls_in_flight().fetch_add(1);
        asio::post(blocking_pool(), [handler = std::move(handler), f = std::move(f), back = std::move(back)]() mutable {
            std::exception_ptr error;
            if constexpr (std::is_void_v<R>) {
                try {
                    f();
                } catch (...) {
                    error = std::current_exception();
                }
                auto ex = std::move(back);
                asio::post(ex, [handler = std::move(handler), error]() mutable { std::move(handler)(error); });
            } else {
                std::optional<R> value;
                try {
                    value.emplace(f());
                } catch (...) {
                    error = std::current_exception();
                }
                auto ex = std::move(back);
                asio::post(ex, [handler = std::move(handler), error, value = std::move(value)]() mutable {
                    std::move(handler)(error, value ? std::move(*value) : R{});
                });
            }
            detail::blocking_calls_in_flight().fetch_sub(1);
        });
    };
    return asio::async_initiate<const asio::use_awaitable_t<>, Signature>(std::move(start), asio::use_awaitable,
                                                                            std::move(f));
}

}  // namespace varnel::core::base
