#pragma once
// The life of the device's own browser: one Chrome, Chromium or Edge with a
// profile folder and a DevTools port of its own, found running and adopted,
// or started, kept in one process-wide slot, closed on request and shut down
// at exit.
//
// Threads: `ensure_browser` and `close_browser` run on the runtime and wait
// for the slot's lock in arrival order (at most one start or adoption at a
// time); the process listing and the kills go to the blocking pool.
// `shutdown_browser` runs off the runtime (the exit path), only tries the
// lock and never waits.
//
// Only processes of this user whose `--user-data-dir=` argument is exactly
// our profile folder are ever adopted or killed, never pid 0, 1 or our own,
// so a browser the user runs for themselves is never touched.
//
// Lifetime: the slot holds a session until it is closed, shut down, or found
// dead and replaced. A session must not outlive the runtime that carries its
// connection: call shutdown_browser before the runtime stops.
#include <sys/types.h>

#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/browser/devtools.hpp"

namespace varnel::core::inline browser {

// A live session: the one in the slot, an adopted browser of our profile, or
// a newly started one. A start that failed fewer than 20 s ago is answered
// with its text and "  (not trying again for a moment)" without a new try.
boost::asio::awaitable<std::shared_ptr<BrowserSession>> ensure_browser();

// Empties the slot and ends its browser ("Browser.close", then the kills).
// Never fails; with an empty slot it sends and kills nothing.
boost::asio::awaitable<void> close_browser();

// The exit path: when the slot is free, empties it and kills its browser
// without a DevTools command; when a start or close holds it, does nothing.
void shutdown_browser();

// Usable: a browser started here still runs and the connection still lives.
bool browser_alive(BrowserSession& session);

// VARNEL_BROWSER when set and not empty (not tested for a file), else the
// first executable file named google-chrome, google-chrome-stable, chromium,
// chromium-browser, microsoft-edge or microsoft-edge-stable (in that order,
// each along the absolute entries of PATH), else the first of
// /opt/google/chrome/chrome, /opt/microsoft/msedge/msedge, /snap/bin/chromium.
std::optional<std::string> find_browser();

// The private profile folder: "varnel/browser" in the user's data folder, or
// without one (no usable HOME) "varnel-{uid}/browser" in the temporary
// folder. The start refuses a folder, or its parent, that is not this user's
// alone.
std::optional<std::filesystem::path> browser_profile_dir();

struct ProfileProcess {
    uint32_t pid = 0;
    std::optional<uint16_t> port;  // --remote-debugging-port=, when named and valid
};

// One line of the process listing ("pid command line") when it is a browser's
// main process naming `profile`: a loose test on the text (it must hold
// "--user-data-dir=" and the profile and no "--type="); the listing adds the
// exact checks.
std::optional<ProfileProcess> parse_browser_process(std::string_view line, std::string_view profile);

// The main processes of browsers running on our profile, in pid order.
// Blocking (reads /proc).
std::vector<ProfileProcess> list_profile_browsers();

// SIGKILL to `pid` and its descendants (found by parent id), when `pid` is a
// browser of our profile. Blocking; its outcome is ignored.
void kill_process_tree(uint32_t pid);

// A free TCP port on 127.0.0.1, from binding port 0.
uint16_t free_debug_port();

// Starts the browser and waits (up to 25 s) until its endpoint answers.
boost::asio::awaitable<std::shared_ptr<BrowserSession>> launch_browser();

// For tests: the clock against which a recorded failure ages (the steady
// clock when none), forgetting the recorded failure, and the time a start
// may take (25 s when none): Chromium on a heavily loaded test machine can
// take longer, and the tests check what happens, not how fast.
void set_browser_clock(std::function<std::chrono::steady_clock::time_point()> now);
void forget_browser_failure();
void set_browser_start_limit(std::optional<std::chrono::steady_clock::duration> limit);

}  // namespace varnel::core::browser
