#pragma once
// The blocking pool: file I/O, hashing, walks, searches and process waits run
// here, never on the runtime's threads.
#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <type_traits>
#include <utility>

namespace varnel::core {

boost::asio::thread_pool& blocking_pool();

// Runs f on the blocking pool and resumes the caller on its own executor with
// f's result (or its exception).
template <class F>
boost::asio::awaitable<std::invoke_result_t<F>> run_blocking(F f) {
    using R = std::invoke_result_t<F>;
    // A named closure, not a temporary inside the co_await: GCC 12 destroys
    // such temporaries twice.
    auto task = [fn = std::move(f)]() mutable -> boost::asio::awaitable<R> {
        if constexpr (std::is_void_v<R>) {
            fn();
            co_return;
        } else {
            co_return fn();
        }
    };
    co_return co_await boost::asio::co_spawn(blocking_pool().get_executor(), std::move(task),
                                             boost::asio::use_awaitable);
}

}  // namespace varnel::core
