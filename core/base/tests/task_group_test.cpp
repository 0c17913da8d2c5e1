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

using Clock = std::chrono::steady_clock;

// Waits until `at`, then logs its name; a cancelled wait logs "<name> stopped".
// Children wait for times fixed before any starts, so the order they end in
// does not depend on how late each one started on a loaded machine.
asio::awaitable<void> sleeper(std::string name, Clock::time_point at, std::vector<std::string>& log) {
    asio::steady_timer t(co_await asio::this_coro::executor, at);
    try {
        co_await t.async_wait(asio::use_awaitable);
    } catch (const boost::system::system_error&) {
        log.push_back(name + " stopped");
        throw;
    }
    log.push_back(name);
}

asio::awaitable<void> failing(std::string what, Clock::time_point at, std::vector<std::string>& log) {
    co_await sleeper(what, at, log);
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
        const auto never = Clock::now() + 1h;
        group.spawn(sleeper("a", never, log));
        group.spawn(stubborn(log));
        group.spawn(sleeper("b", never, log));
        EXPECT_EQ(group.size(), 3u);
        group.cancel();
        co_await group.join();  // the cancelled ends are not failures
        EXPECT_EQ(group.size(), 0u);
        // A child started after the cancel runs normally.
        group.spawn(sleeper("c", Clock::now() + 1ms, log));
        co_await group.join();
    });
    EXPECT_EQ(log, (std::vector<std::string>{"a stopped", "b stopped", "stubborn", "c"}));
}

TEST(TaskGroup, JoinWaitsForAllAndRethrowsTheFirstFailureOnce) {
    varnel::test::TestIo io;
    std::vector<std::string> log;
    run_on(io, [&]() -> asio::awaitable<void> {
        TaskGroup group(co_await asio::this_coro::executor);
        const auto start = Clock::now();
        group.spawn(sleeper("slow", start + 30ms, log));
        group.spawn(failing("first", start + 5ms, log));
        group.spawn(failing("second", start + 15ms, log));
        group.spawn(sleeper("fast", start + 1ms, log));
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
            group.spawn(sleeper("left", Clock::now() + 1h, log));
        }
        asio::steady_timer t(co_await asio::this_coro::executor, 5ms);
        co_await t.async_wait(asio::use_awaitable);
    });
    EXPECT_EQ(log, (std::vector<std::string>{"left stopped"}));
}
