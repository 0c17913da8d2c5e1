/*
 * Keeps a device session running in a loop: supervise_session reads the stop and pause switches,
 * starts a session through run_until_stopped, and turns the outcome into a status line and a wait.
 * The session and the loop that polls the switches share one Race without a lock, so they must not
 * run on two threads at once. A finished session wakes the poll by cancelling its timer; the poll
 * ends a session through a cancellation signal. A Flagged outcome prints nothing, as the next turn
 * reads the switches again and reports them.
 */
#include "core/session/supervisor.hpp"

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <algorithm>
#include <chrono>
#include <random>

#include "core/session/session.hpp"
#include "core/session/status.hpp"

namespace asio = boost::asio;
using namespace std::chrono_literals;

namespace varnel::core::inline session {

namespace {

// Bounds how late a switch is noticed, both during a session and in the wait between two.
constexpr auto kWatchPeriod = 250ms;
constexpr auto kPausedPeriod = 300ms;

// A cancelled wait throws here, as no error code is taken, unlike the timer waits in
// run_until_stopped.
asio::awaitable<void> sleep_for(std::chrono::milliseconds d) {
    asio::steady_timer t(co_await asio::this_coro::executor, d);
    co_await t.async_wait(asio::use_awaitable);
}

bool flags_set(const SessionControl& c) { return stop_requested(c) || is_paused(c); }

// Shared by the race's two sides; both live on the supervisor's executor.
struct Race {
    explicit Race(const asio::any_io_executor& ex) : timer(ex) {}
    // Does two jobs: its expiry paces the polling, and cancelling it announces the end of the
    // session.
    asio::steady_timer timer;
    // Tells the watcher why it woke; the handler sets it before it cancels the timer.
    bool done = false;
    SessionOutcome outcome;
};

}  // namespace

asio::awaitable<SessionOutcome> run_until_stopped(asio::awaitable<uint64_t> session,
                                                  std::shared_ptr<SessionControl> control) {
    auto ex = co_await asio::this_coro::executor;
    auto race = std::make_shared<Race>(ex);
    auto cancel = std::make_shared<asio::cancellation_signal>();
    auto finished = [race, cancel](std::exception_ptr e, uint64_t served) {
        if (!e) {
            race->outcome = {SessionOutcome::Kind::Ended, served, {}};
        } else {
            try {
                std::rethrow_exception(e);
            } catch (const std::exception& ex) {
                race->outcome = {SessionOutcome::Kind::Failed, 0, ex.what()};
            } catch (...) {
                race->outcome = {SessionOutcome::Kind::Failed, 0, "unknown failure"};
            }
        }
        race->done = true;
        // If the watcher is not waiting right now, this does nothing, and the watcher sees `done`
        // before it waits again.
        race->timer.cancel();
    };
    auto slot = cancel->slot();
    asio::co_spawn(ex, std::move(session), asio::bind_cancellation_slot(slot, std::move(finished)));

    std::minstd_rand rng(std::random_device{}());
    for (;;) {
        // Neither side has priority when both are ready at the same wake-up.
        bool flagged = flags_set(*control);
        // With both ready, an even draw returns the session's own outcome; an odd one falls
        // through to Flagged.
        if (race->done && (!flagged || rng() % 2 == 0)) co_return race->outcome;
        if (flagged) break;
        race->timer.expires_after(kWatchPeriod);
        boost::system::error_code ec;
        // The error code is ignored: a cancelled wait is the normal sign that the session ended.
        co_await race->timer.async_wait(asio::redirect_error(asio::use_awaitable, ec));
    }
    // Drop the session: its connection closes and its requests stop. Wait
    // until it is gone, so that nothing of it outlives the switch.
    if (!race->done) {
        cancel->emit(asio::cancellation_type::terminal);
        while (!race->done) {
            // The 24 hours bound one wait only; the handler's cancel ends it early, and a plain
            // expiry just waits again.
            race->timer.expires_after(std::chrono::hours(24));
            boost::system::error_code ec;
            co_await race->timer.async_wait(asio::redirect_error(asio::use_awaitable, ec));
        }
    }
    co_return SessionOutcome{SessionOutcome::Kind::Flagged, 0, {}};
}

asio::awaitable<void> reconnect_wait(std::shared_ptr<SessionControl> control, uint64_t seconds) {
    // Against a deadline: on a busy machine each short sleep overruns, and
    // counted sleeps would stretch the wait.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(std::max<uint64_t>(seconds, 1));
    for (;;) {
        if (flags_set(*control)) co_return;
        // Tested after the switches, so a wake that comes with a stop or pause is left for
        // clear_wake.
        if (take_wake(*control)) co_return;
        const auto left = deadline - std::chrono::steady_clock::now();
        if (left <= std::chrono::steady_clock::duration::zero()) co_return;
        // Rounding up keeps a remainder under 1 ms from becoming a zero sleep: 0.4 ms left sleeps
        // 1 ms.
        co_await sleep_for(std::min(kWatchPeriod, std::chrono::ceil<std::chrono::milliseconds>(left)));
    }
}

asio::awaitable<void> supervise_session(std::string address, std::optional<std::string> invite,
                                        std::filesystem::path root, std::shared_ptr<SessionControl> control,
                                        std::shared_ptr<ConsentState> consent, LineSink sink) {
    set_takeover_pending();
    // Seconds to wait after a failure: 1, 2, 4, 8, then 10, as 16 is clamped. Only an Ended
    // session resets it; a pause does not.
    uint64_t reconnect_delay = 1;
    for (;;) {
        if (stop_requested(*control)) {
            sink(status_stopped_line());
            co_return;
        }
        if (is_paused(*control)) {
            sink(status_paused_line());
            co_await sleep_for(kPausedPeriod);
            continue;
        }
        sink(status_connecting_line());
        // Forgets wakes from before this attempt, so that they can't cut short the wait after it.
        clear_wake(*control);
        SessionOutcome out =
            co_await run_until_stopped(serve_device_session(root, invite, address, consent, sink), control);
        switch (out.kind) {
            case SessionOutcome::Kind::Flagged:
                break;
            case SessionOutcome::Kind::Ended:
                sink(status_offline_line(out.served));
                reconnect_delay = 1;
                co_await reconnect_wait(control, 1);
                break;
            case SessionOutcome::Kind::Failed:
                sink(status_error_line(out.message));
                co_await reconnect_wait(control, reconnect_delay);
                reconnect_delay = std::min<uint64_t>(reconnect_delay * 2, 10);
                break;
        }
    }
}

}  // namespace varnel::core::session
