#pragma once
// Runs one coroutine on a runtime thread while this thread serves the GLib
// main loop, as the window's main thread does: for bodies that cross into
// the main thread (dialogs, the clipboard).
#include <glib.h>

#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <functional>
#include <future>
#include <thread>

#include "testing/run_async.hpp"

namespace varnel::test {

// Serves the main loop until `done` says so.
inline void serve_main_loop_until(const std::function<bool()>& done) {
    while (!done()) {
        if (!g_main_context_iteration(nullptr, FALSE)) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

template <class T> T run_serving_main_loop(boost::asio::awaitable<T> a) {
    return run_async_with(std::move(a), [](std::future<T>& fut) {
        serve_main_loop_until([&] { return fut.wait_for(std::chrono::seconds(0)) == std::future_status::ready; });
    });
}

}  // namespace varnel::test
