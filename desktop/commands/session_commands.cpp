// The commands with which the window drives the device loop and the device's
// switches. All run at once on the main thread, so nothing else changes the
// session slot between `start`'s check and its swap.
#include <pwd.h>
#include <stdlib.h>
#include <unistd.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/strand.hpp>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>

#include "core/base/settings.hpp"
#include "core/session/consent.hpp"
#include "core/session/hooks.hpp"
#include "core/session/keystore.hpp"
#include "core/session/session.hpp"
#include "core/session/session_control.hpp"
#include "core/session/supervisor.hpp"
#include "core/session/tls.hpp"
#include "core/platform/os_error.hpp"
#include "core/tools/exec.hpp"
#include "core/tools/tools.hpp"
#include "desktop/commands/commands.hpp"
#include "desktop/commands/session_commands.hpp"
#include "desktop/commands/status_router.hpp"
#include "protocol/error.hpp"
#include "protocol/utf8.hpp"

namespace fs = std::filesystem;

namespace varnel::desktop::inline commands {

namespace {

constexpr size_t kMemberNameLimit = 40;  // Unicode scalar values

// The device loops that have begun and not yet ended.
std::mutex g_loops_m;
std::condition_variable g_loops_cv;
size_t g_loops = 0;

std::string trimmed(std::string_view s) { return std::string(protocol::trim_unicode_space(s)); }

// $HOME when set and not empty, else the password entry's home folder.
std::optional<fs::path> home_folder() {
    if (const char* home = std::getenv("HOME"); home && *home) return fs::path(home);
    long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    std::string buf(size > 0 ? static_cast<size_t>(size) : 16384, '\0');
    passwd entry{};
    passwd* found = nullptr;
    if (::getpwuid_r(::getuid(), &entry, buf.data(), buf.size(), &found) == 0 && found && found->pw_dir &&
        *found->pw_dir)
        return fs::path(found->pw_dir);
    return std::nullopt;
}

// Without a home folder: one private (0700) folder of ours under a name
// nobody can guess, made once per process, never a fixed name in the shared
// temporary folder.
fs::path private_fallback_root() {
    static std::mutex m;
    static std::optional<fs::path> made;
    std::lock_guard lock(m);
    if (made) return *made;
    const char* tmp = std::getenv("TMPDIR");
    std::string tmpl = (fs::path(tmp && *tmp ? tmp : "/tmp") / "quarn-cloud-XXXXXX").string();
    if (!::mkdtemp(tmpl.data())) throw Error("create root: " + core::os_error_text(errno));
    made = fs::path(tmpl);
    return *made;
}

fs::path default_device_root() {
    if (auto home = home_folder()) return *home / "Quarn Cloud";
    return private_fallback_root();
}

void start(Application& app, AppState& state, std::string url, std::string invite, std::string root,
           std::string pin, std::optional<uint64_t> wait, std::optional<std::string> profile) {
    // A refused start changes nothing: every check comes before the first store.
    if (auto running = state.current_control(); running && !core::stop_requested(*running))
        throw Error("already running — stop first");

    std::optional<std::string> invite_code;
    if (std::string t = trimmed(invite); !t.empty()) invite_code = std::move(t);

    // A relative root counts from the working folder; nothing in it is expanded.
    std::string root_text = trimmed(root);
    fs::path device_root = root_text.empty() ? default_device_root() : fs::path(root_text);
    std::error_code ec;
    fs::create_directories(device_root, ec);
    if (ec) throw Error("create root: " + ec.message());
    // Canonical paths here begin with "/": the Windows verbatim prefix never occurs.
    device_root = fs::canonical(device_root, ec);
    if (ec) throw Error("canonicalize root: " + ec.message());

    core::set_cert_pin(trimmed(pin));
    core::set_key_profile(profile.value_or(std::string()));
    if (wait) core::set_connect_timeout(*wait);

    core::set_device_root(device_root);
    auto control = core::new_session_control();
    // A stopped control still in the slot is simply replaced.
    state.swap_control(control);
    {
        std::lock_guard lk(g_loops_m);
        ++g_loops;
    }
    boost::asio::co_spawn(boost::asio::make_strand(app.runtime()),
                          core::supervise_session(std::move(url), std::move(invite_code), std::move(device_root),
                                                  control, state.consent, status_line_sink(app, state, control)),
                          [](std::exception_ptr) {
                              std::lock_guard lk(g_loops_m);
                              --g_loops;
                              g_loops_cv.notify_all();
                          });
}

// The old loop winds down by itself; its last lines pass while no newer loop runs.
void stop(AppState& state) {
    if (auto old = state.swap_control(nullptr)) core::request_stop(*old);
}

void pause_loop(AppState& state) {
    if (auto c = state.current_control()) core::set_paused(*c);
}

void resume_loop(AppState& state) {
    if (auto c = state.current_control()) core::clear_paused(*c);
}

void network_back(AppState& state) {
    if (auto c = state.current_control()) core::request_wake(*c);
}

bool is_running(AppState& state) {
    auto c = state.current_control();
    return c && !core::stop_requested(*c);
}

void set_consent(AppState& state, std::string mode) {
    auto parsed = core::parse_consent_mode(mode);
    if (!parsed) throw Error(core::unknown_permission_mode_text(mode));
    core::set_consent_mode(*state.consent, *parsed);
}

void set_consent_deny(AppState& state, bool on) { core::set_consent_deny_flag(*state.consent, on); }

void consent_reply(AppState& state, uint64_t id, bool allow) {
    core::consent_reply(*state.pending_consents, id, allow);
}

void set_writes_in_folder(bool on) { core::set_writes_in_folder_flag(on); }
void set_network(bool allowed) { core::set_network_switch(allowed); }
void set_hooks(bool on) { core::set_hooks_enabled(on); }
void set_keep_running(AppState& state, bool on) { state.keep_running.store(on); }

void set_member_name(std::string name) {
    std::string_view t = protocol::trim_unicode_space(name);
    size_t end = 0;
    for (size_t kept = 0; end < t.size() && kept < kMemberNameLimit; ++kept) protocol::decode_utf8(t, end);
    std::optional<std::string> stored;
    if (end > 0) stored = std::string(t.substr(0, end));
    core::set_pending_member_name(std::move(stored));
}

void quit_app(Application& app) { app.exit(0); }

}  // namespace

bool wait_device_loops_ended(std::chrono::milliseconds limit) {
    std::unique_lock lk(g_loops_m);
    return g_loops_cv.wait_for(lk, limit, [] { return g_loops == 0; });
}

void add_session_commands(CommandTable& table) {
    table.at_once("start", {"url", "invite", "root", "pin", "wait", "profile"}, start)
        .at_once("stop", {}, stop)
        .at_once("pause", {}, pause_loop)
        .at_once("resume", {}, resume_loop)
        .at_once("network_back", {}, network_back)
        .at_once("is_running", {}, is_running)
        .at_once("set_consent", {"mode"}, set_consent)
        .at_once("set_consent_deny", {"on"}, set_consent_deny)
        .at_once("consent_reply", {"id", "allow"}, consent_reply)
        .at_once("set_writes_in_folder", {"on"}, set_writes_in_folder)
        .at_once("set_network", {"allowed"}, set_network)
        .at_once("set_hooks", {"on"}, set_hooks)
        .at_once("set_keep_running", {"on"}, set_keep_running)
        .at_once("set_member_name", {"name"}, set_member_name)
        .at_once("quit_app", {}, quit_app);
}

}  // namespace varnel::desktop::commands
