#include "core/base/task_group.hpp"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_future.hpp>
#include <chrono>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "core/base/runtime.hpp"
#include "testing/test_io.hpp"

namespace asio = boost::asio;
using varnel::core::TaskGroup;
using namespace std::chrono_literals;

namespace {

// Waits `d`, then logs its name; a cancelled wait logs "<name> stopped".
asio::awaitable<void> sleeper(std::string name, std::chrono::milliseconds d, std::vector<std::string>& log) {
    asio::steady_timer t(co_await asio::this_coro::executor, d);
    try {
        co_await t.async_wait(asio::use_awaitable);
    } catch (const boost::system::system_error&) {
        log.push_back(name + " stopped");
        throw;
    }
    log.push_back(name);
}

asio::awaitable<void> failing(std::string what, std::chrono::milliseconds d, std::vector<std::string>& log) {
    co_await sleeper(what, d, log);
    throw std::runtime_error(what);
}

// Work on the blocking pool cannot be interrupted: the child ends when it returns.
asio::awaitable<void> stubborn(std::vector<std::string>& log) {
    auto work = [] { std::this_thread::sleep_for(30ms); };
    co_await varnel::core::run_blocking(std::move(work));
    log.push_back("stubborn");
}

template <class Body>
void run_on(varnel::test::TestIo& io, Body body) {
    auto done = asio::co_spawn(io, body(), asio::use_future);
    io.run();
    done.get();
}

}  // namespace

TEST(TaskGroup, CancelStopsEveryChildAndJoinWaitsForOneThatCannotStop) {
    varnel::test::TestIo io;
    std::vector<std::string> log;
    run_on(io, [&]() -> asio::awaitable<void> {
        TaskGroup group(co_await asio::this_coro::executor);
        group.spawn(sleeper("a", 1h, log));
        group.spawn(stubborn(log));
        group.spawn(sleeper("b", 1h, log));
        EXPECT_EQ(group.size(), 3u);
        group.cancel();
        co_await group.join();  // the cancelled ends are not failures
        EXPECT_EQ(group.size(), 0u);
        // A child started after the cancel runs normally.
        group.spawn(sleeper("c", 1ms, log));
        co_await group.join();
    });
    EXPECT_EQ(log, (std::vector<std::string>{"a stopped", "b stopped", "stubborn", "c"}));
}

TEST(TaskGroup, JoinWaitsForAllAndRethrowsTheFirstFailureOnce) {
    varnel::test::TestIo io;
    std::vector<std::string> log;
    run_on(io, [&]() -> asio::awaitable<void> {
        TaskGroup group(co_await asio::this_coro::executor);
        group.spawn(sleeper("slow", 30ms, log));
        group.spawn(failing("first", 5ms, log));
        group.spawn(failing("second", 15ms, log));
        group.spawn(sleeper("fast", 1ms, log));
        std::string caught;
        try {
            co_await group.join();
        } catch (const std::runtime_error& e) {
            caught = e.what();
        }
        EXPECT_EQ(caught, "first");
        // Every child had ended; a failure is given once, not to the next join.
        EXPECT_EQ(log, (std::vector<std::string>{"fast", "first", "second", "slow"}));
        co_await group.join();
    });
}

TEST(TaskGroup, DroppingTheGroupCancelsItsChildren) {
    varnel::test::TestIo io;
    std::vector<std::string> log;
    run_on(io, [&]() -> asio::awaitable<void> {
        {
            TaskGroup group(co_await asio::this_coro::executor);
            group.spawn(sleeper("left", 1h, log));
        }
        asio::steady_timer t(co_await asio::this_coro::executor, 5ms);
        co_await t.async_wait(asio::use_awaitable);
    });
    EXPECT_EQ(log, (std::vector<std::string>{"left stopped"}));
}
