#pragma once
// Crossing into the main thread, whose GLib main loop (the window's, or a
// headless host's) runs the default main context.
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace varnel::desktop::inline commands {

// Runs `f` on the main thread at the main loop's next turn, in the order of
// the calls made from one thread. Any thread may call it, the main thread
// too (`f` then runs later, never inside the caller). When the main loop has
// ended, `f` never runs and is dropped with the context.
void run_on_main_thread(std::function<void()> f);

// Runs `start` on the main thread with a `done` callback and resumes the
// caller on its own executor with the value `done` is given. `done` may be
// called from any thread, at most once; when it is not called within
// `limit`, the caller resumes with `otherwise` and a later call is dropped.
// Without a limit the caller waits as long as `done` takes; should the main
// loop end first, it never resumes.
template <class T>
boost::asio::awaitable<T> on_main_thread(std::function<void(std::function<void(T)> done)> start,
                                         std::optional<std::chrono::milliseconds> limit = std::nullopt,
                                         T otherwise = T{}) {
    namespace asio = boost::asio;
    auto init = [](auto handler, std::function<void(std::function<void(T)>)> start,
                   std::optional<std::chrono::milliseconds> limit, T otherwise) {
        using Handler = decltype(handler);
        struct Slot {
            std::mutex m;
            std::optional<Handler> handler;
            asio::any_io_executor back;
            std::optional<asio::steady_timer> timer;
        };
        auto slot = std::make_shared<Slot>();
        slot->back = asio::get_associated_executor(handler);
        slot->handler.emplace(std::move(handler));
        // The first of the answer and the time-out resumes the caller.
        auto finish = [slot](T value) {
            std::optional<Handler> h;
            {
                std::lock_guard lk(slot->m);
                if (slot->handler) {
                    h.emplace(std::move(*slot->handler));
                    slot->handler.reset();
                }
            }
            if (!h) return;
            asio::post(slot->back, [h = std::move(*h), value = std::move(value)]() mutable {
                std::move(h)(std::move(value));
            });
        };
        if (limit) {
            std::lock_guard lk(slot->m);
            slot->timer.emplace(slot->back, *limit);
            slot->timer->async_wait([finish, otherwise = std::move(otherwise)](boost::system::error_code) mutable {
                finish(std::move(otherwise));
            });
        }
        run_on_main_thread([start = std::move(start), finish]() mutable { start(finish); });
    };
    return asio::async_initiate<const asio::use_awaitable_t<>, void(T)>(std::move(init), asio::use_awaitable,
                                                                         std::move(start), limit,
                                                                         std::move(otherwise));
}

}  // namespace varnel::desktop::commands
