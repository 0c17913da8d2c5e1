/*
 * Checks arrival order, try_lock and cancellation of the coroutine mutex. Small coroutines take
 * the lock and record what they saw, either on one test context with timers or on a thread pool
 * under contention. Each test ends by taking the lock with try_lock, which fails if a guard or a
 * cancelled waiter left it held.
 */
#include "core/base/async_mutex.hpp"

#include <gtest/gtest.h>

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/thread_pool.hpp>
#include <chrono>
#include <string>
#include <vector>

#include "testing/test_io.hpp"

namespace asio = boost::asio;
using varnel::core::AsyncMutex;
using namespace std::chrono_literals;

namespace {

// Logs `who` only once the lock is held, so `order` shows who got it, not who asked; a wait
// cancelled in lock() throws and logs nothing.
asio::awaitable<void> hold(AsyncMutex& m, std::vector<int>& order, int who, std::chrono::milliseconds for_) {
    auto g = co_await m.lock();
    order.push_back(who);
    asio::steady_timer t(co_await asio::this_coro::executor, for_);
    co_await t.async_wait(asio::use_awaitable);
}

// Counts holders that found someone else inside.
asio::awaitable<void> hold_alone(AsyncMutex& m, std::atomic<int>& inside, std::atomic<int>& overlaps) {
    auto g = co_await m.lock();
    if (inside.fetch_add(1) != 0) overlaps.fetch_add(1);
    // Declared after `g`, so it is destroyed first: the count drops before the lock passes on, or
    // the next holder could see 1 and report a false overlap.
    struct Leave {
        std::atomic<int>& n;
        ~Leave() { n.fetch_sub(1); }  // also when the cancelled wait below throws
    } leave{inside};
    // Suspends with the lock held, giving other tasks a chance to run and queue up behind it.
    co_await asio::post(co_await asio::this_coro::executor, asio::use_awaitable);
}

}  // namespace

TEST(AsyncMutex, WaitersGetTheLockInArrivalOrder) {
    varnel::test::TestIo io;
    AsyncMutex m;
    std::vector<int> order;
    for (int i = 0; i < 5; ++i) asio::co_spawn(io, hold(m, order, i, 5ms), asio::detached);
    io.run();
    EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4}));
    EXPECT_TRUE(m.try_lock());  // free again at the end
}

TEST(AsyncMutex, TryLockNeverWaits) {
    AsyncMutex m;
    auto a = m.try_lock();
    ASSERT_TRUE(a);
    EXPECT_FALSE(m.try_lock());
    a.release();
    EXPECT_TRUE(m.try_lock());
}

TEST(AsyncMutex, CancelledWaiterLeavesTheLineAndNeverStrandsTheLock) {
    varnel::test::TestIo io;
    AsyncMutex m;
    std::vector<int> order;
    asio::cancellation_signal cancel;
    bool cancelled = false;
    asio::co_spawn(io, hold(m, order, 0, 20ms), asio::detached);
    // Task 0 holds for 20 ms with 1 and 2 in line; the cancel at 5 ms takes 1 out before it is
    // granted, so the unlock goes straight to 2.
    asio::co_spawn(io, hold(m, order, 1, 1ms),
                   asio::bind_cancellation_slot(cancel.slot(), [&](std::exception_ptr e) { cancelled = e != nullptr; }));
    asio::co_spawn(io, hold(m, order, 2, 1ms), asio::detached);
    asio::steady_timer t(io, 5ms);
    t.async_wait([&](auto) { cancel.emit(asio::cancellation_type::terminal); });
    io.run();
    EXPECT_TRUE(cancelled);
    EXPECT_EQ(order, (std::vector<int>{0, 2}));
    EXPECT_TRUE(m.try_lock());
}

// Many threads, waiters cancelled at random moments, including the moment
// the lock reaches them: every holder is alone, and the lock ends free.
TEST(AsyncMutex, HoldsUnderThreadsAndCancellations) {
    asio::thread_pool pool(4);
    AsyncMutex m;
    std::atomic<int> inside{0}, overlaps{0}, done{0};
    constexpr int kTasks = 400;
    std::vector<std::unique_ptr<asio::cancellation_signal>> signals;
    for (int i = 0; i < kTasks; ++i) signals.push_back(std::make_unique<asio::cancellation_signal>());
    for (int i = 0; i < kTasks; ++i) {
        // One strand per task: its cancellation is emitted where its coroutine runs, as a signal
        // must not be used from two threads at once.
        auto strand = asio::make_strand(pool);
        asio::co_spawn(strand, hold_alone(m, inside, overlaps),
                       asio::bind_cancellation_slot(signals[i]->slot(), [&](std::exception_ptr) { done.fetch_add(1); }));
        if (i % 3 == 0) asio::post(strand, [s = signals[i].get()] { s->emit(asio::cancellation_type::terminal); });
    }
    while (done.load() < kTasks) std::this_thread::sleep_for(1ms);
    // `done` can reach 400 while posted emits are still pending; they hold raw pointers into
    // `signals`, so the pool must finish before the locals go.
    pool.join();
    EXPECT_EQ(overlaps.load(), 0);
    EXPECT_TRUE(m.try_lock());
}
