#include "core/session/session_control.hpp"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include "testing/test_io.hpp"

namespace asio = boost::asio;
using namespace varnel::core;

namespace {

TEST(SessionControl, Switches) {
    auto c = new_session_control();
    EXPECT_FALSE(c->paused);
    EXPECT_FALSE(c->stopped);
    EXPECT_FALSE(c->wake);

    set_paused(*c);
    EXPECT_TRUE(is_paused(*c));
    clear_paused(*c);
    EXPECT_FALSE(is_paused(*c));

    request_stop(*c);
    clear_paused(*c);
    set_paused(*c);
    clear_paused(*c);
    EXPECT_TRUE(stop_requested(*c));  // stop is never cleared
    EXPECT_FALSE(is_paused(*c));
}

// A wake with nobody waiting is not kept for a later waiter, but the flag
// stays set for the next reconnect wait.
TEST(SessionControl, WakeKeepsNoPermit) {
    varnel::test::TestIo io;
    auto c = new_session_control();
    request_wake(*c);

    int woken = 0;
    asio::co_spawn(io, [&]() -> asio::awaitable<void> {
        co_await wake_notify().wait();
        ++woken;
    }, asio::detached);
    io.poll();
    EXPECT_EQ(woken, 0);
    EXPECT_EQ(wake_notify().waiter_count(), 1u);

    EXPECT_TRUE(take_wake(*c));
    EXPECT_FALSE(take_wake(*c));

    request_wake(*c);
    io.poll();
    EXPECT_EQ(woken, 1);
    EXPECT_EQ(wake_notify().waiter_count(), 0u);
    clear_wake(*c);
    EXPECT_FALSE(c->wake);
}

TEST(SessionControl, WakeReachesEveryCurrentWaiterOnce) {
    varnel::test::TestIo io;
    WakeNotify n;
    int woken = 0;
    for (int i = 0; i < 3; ++i) {
        asio::co_spawn(io, [&]() -> asio::awaitable<void> {
            co_await n.wait();
            ++woken;
        }, asio::detached);
    }
    io.poll();
    EXPECT_EQ(n.waiter_count(), 3u);
    n.notify_waiters();
    n.notify_waiters();  // nobody waits any more: nothing stored
    io.poll();
    EXPECT_EQ(woken, 3);

    // A registration made before the wake sees it even when it waits later.
    WakeNotify::Waiter early(n, io.get_executor());
    n.notify_waiters();
    bool done = false;
    asio::co_spawn(io, [&]() -> asio::awaitable<void> {
        co_await early.wait();
        done = true;
    }, asio::detached);
    io.restart();
    io.poll();
    EXPECT_TRUE(done);
}

// A wait that loses a race (the serving loop waits on the wake beside other
// events) unregisters.
TEST(SessionControl, CancelledWaitUnregisters) {
    using namespace asio::experimental::awaitable_operators;
    varnel::test::TestIo io;
    WakeNotify n;
    bool timer_won = false;
    asio::co_spawn(io, [&]() -> asio::awaitable<void> {
        asio::steady_timer t(co_await asio::this_coro::executor, std::chrono::milliseconds(1));
        auto r = co_await (n.wait() || t.async_wait(asio::use_awaitable));
        timer_won = r.index() == 1;
    }, asio::detached);
    io.run();
    EXPECT_TRUE(timer_won);
    EXPECT_EQ(n.waiter_count(), 0u);
}

// Attempts that fail before Hello is built leave the flag for the next one.
TEST(SessionControl, TakeoverIsTakenOnce) {
    take_takeover_pending();
    set_takeover_pending();
    // two failed attempts: nothing takes the flag
    EXPECT_TRUE(take_takeover_pending());   // the first Hello
    EXPECT_FALSE(take_takeover_pending());  // every later one
}

}  // namespace
