#pragma once
// Runs one coroutine to its end on a private io_context, for tests.
#include <boost/asio/awaitable.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_future.hpp>
#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <sys/types.h>
#include <future>
#include <thread>
#include "testing/test_io.hpp"

namespace varnel::test {

// Runs `a` on a thread of its own while `wait(future)` holds this thread until
// the result is ready: plain waiting, or serving another loop meanwhile.
template <class T, class Wait>
T run_async_with(boost::asio::awaitable<T> a, Wait&& wait) {
    varnel::test::TestIo io;
    auto guard = boost::asio::make_work_guard(io);
    std::thread t([&] { io.run(); });
    auto fut = boost::asio::co_spawn(io, std::move(a), boost::asio::use_future);
    struct Join {
        boost::asio::io_context& io;
        std::thread& t;
        ~Join() {
            io.stop();
            t.join();
        }
    } join{io, t};
    wait(fut);
    return fut.get();
}

template <class T>
T run_async(boost::asio::awaitable<T> a) {
    return run_async_with(std::move(a), [](std::future<T>& f) { f.wait(); });
}

// Starts `a` on a thread of its own, lets `arm(io, cancel)` decide when to
// call `cancel()` (on the coroutine's thread), and waits for the coroutine to
// finish. True when it ended with an exception.
template <class T, class Arm>
bool run_and_cancel_by(boost::asio::awaitable<T> a, Arm arm) {
    varnel::test::TestIo io;
    auto guard = boost::asio::make_work_guard(io);
    boost::asio::cancellation_signal signal;
    std::promise<bool> done;
    boost::asio::co_spawn(io, std::move(a),
                          boost::asio::bind_cancellation_slot(signal.slot(), [&](std::exception_ptr e, auto&&...) {
                              done.set_value(e != nullptr);
                          }));
    std::function<void()> cancel = [&] { signal.emit(boost::asio::cancellation_type::terminal); };
    boost::asio::steady_timer timer(io);
    arm(timer, cancel);
    std::thread t([&] { io.run(); });
    bool threw = done.get_future().get();
    io.stop();
    t.join();
    return threw;
}

// Cancels `a` after `after`.
template <class T>
bool run_and_cancel(boost::asio::awaitable<T> a, std::chrono::milliseconds after) {
    return run_and_cancel_by(std::move(a), [after](boost::asio::steady_timer& timer, std::function<void()>& cancel) {
        timer.expires_after(after);
        timer.async_wait([&cancel](auto) { cancel(); });
    });
}

// Cancels `a` once `ready()` holds, asked every 10 ms on the coroutine's
// thread. Unlike a fixed delay, the cancel lands where the test means it to
// however long the work takes to get there.
template <class T, class Ready>
bool run_and_cancel_when(boost::asio::awaitable<T> a, Ready ready) {
    std::function<void()> look;
    return run_and_cancel_by(std::move(a), [&look, ready](boost::asio::steady_timer& timer,
                                                          std::function<void()>& cancel) mutable {
        look = [&timer, &cancel, &look, ready]() mutable {
            if (ready()) return cancel();
            timer.expires_after(std::chrono::milliseconds(10));
            timer.async_wait([&look](boost::system::error_code ec) {
                if (!ec) look();
            });
        };
        boost::asio::post(timer.get_executor(), [&look] { look(); });
    });
}

// The live (not zombie) processes of group `pgid` as `ps` lists them, after
// giving a killed group up to a second to go; empty when none is left.
inline std::string live_group_members(pid_t pgid) {
    std::string out;
    std::string cmd = "ps -eo pgid=,pid=,stat=,args= | awk '$1 == " + std::to_string(pgid) + " && $3 !~ /^Z/'";
    for (int i = 0; i < 50; ++i) {
        out.clear();
        if (FILE* p = popen(cmd.c_str(), "r")) {
            char buf[512];
            while (fgets(buf, sizeof buf, p)) out += buf;
            pclose(p);
        }
        if (out.empty()) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return out;
}

}  // namespace varnel::test
