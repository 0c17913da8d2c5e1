#pragma once
// The supervisor of one run of the device: one session after another, raced
// against the stop and pause switches, with a growing delay after failures,
// every change of state reported as a "status:" line.
#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "core/session/app_services.hpp"
#include "core/session/consent.hpp"
#include "core/session/session_control.hpp"

namespace varnel::core::inline session {

// Runs until the run is stopped, then writes "status:stopped" and returns.
// Never fails. Spawn it on a strand (or a one-thread io_context): the session
// and the flag watcher share its executor.
boost::asio::awaitable<void> supervise_session(std::string address, std::optional<std::string> invite,
                                               std::filesystem::path root, std::shared_ptr<SessionControl> control,
                                               std::shared_ptr<ConsentState> consent, LineSink sink);

// How one session ended within the race against the switches.
struct SessionOutcome {
    enum class Kind { Ended, Failed, Flagged } kind = Kind::Ended;
    uint64_t served = 0;   // Ended
    std::string message;   // Failed: the outermost message
};

// Runs `session` while watching `stopped` and `paused` (at once, then every
// 250 ms). A set switch drops the session and gives Flagged once it is gone.
boost::asio::awaitable<SessionOutcome> run_until_stopped(boost::asio::awaitable<uint64_t> session,
                                                         std::shared_ptr<SessionControl> control);

// Waits up to `seconds` (one second for 0) in 250 ms steps; returns early on
// stop, pause or a wake, and consumes the wake.
boost::asio::awaitable<void> reconnect_wait(std::shared_ptr<SessionControl> control, uint64_t seconds);

}  // namespace varnel::core::session
