#pragma once
// Cancelling a coroutine in the middle of its work, for tests.
#include <boost/asio/awaitable.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <chrono>
#include <exception>
#include <functional>
#include <future>
#include <thread>

#include "testing/test_io.hpp"

namespace varnel::test {

// Starts `a`, emits a terminal cancellation once `ready()` holds (asked every
// 10 ms on the coroutine's thread), and waits for the coroutine to finish.
// True when it ended with an exception. Unlike a fixed delay, the cancel
// lands where the test means it to however long the work takes to get there.
template <class T, class Ready>
bool run_and_cancel_when(boost::asio::awaitable<T> a, Ready ready) {
    varnel::test::TestIo io;
    auto guard = boost::asio::make_work_guard(io);
    boost::asio::cancellation_signal signal;
    std::promise<bool> done;
    boost::asio::co_spawn(io, std::move(a),
                          boost::asio::bind_cancellation_slot(signal.slot(), [&](std::exception_ptr e, auto&&...) {
                              done.set_value(e != nullptr);
                          }));
    boost::asio::steady_timer timer(io);
    std::function<void()> look = [&] {
        if (ready()) {
            signal.emit(boost::asio::cancellation_type::terminal);
            return;
        }
        timer.expires_after(std::chrono::milliseconds(10));
        timer.async_wait([&](boost::system::error_code ec) {
            if (!ec) look();
        });
    };
    boost::asio::post(io, look);
    std::thread t([&] { io.run(); });
    bool threw = done.get_future().get();
    io.stop();
    t.join();
    return threw;
}

}  // namespace varnel::test
