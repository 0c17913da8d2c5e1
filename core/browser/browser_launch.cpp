#include "core/browser/browser_launch.hpp"

#include <dirent.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <unordered_map>

#include "core/base/async_mutex.hpp"
#include "core/base/runtime.hpp"
#include "core/browser/devtools_commands.hpp"
#include "core/platform/files.hpp"
#include "core/platform/known_folders.hpp"
#include "core/platform/os_error.hpp"
#include "core/tools/find/find.hpp"
#include "protocol/error.hpp"
#include "protocol/utf8.hpp"
#include "protocol/words.hpp"

namespace varnel::core::inline browser {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

constexpr const char* kNoBrowser =
    "no Chrome or Edge was found on this computer; install Google Chrome or Microsoft Edge to let Claude use a browser";
constexpr const char* kProfileBusy =
    "another Chrome or Edge is already using Quarn's browser profile and could not be reached; close every Chrome "
    "window Quarn opened earlier, then try again";
constexpr const char* kNotAgain = "  (not trying again for a moment)";
constexpr auto kFailureQuiet = 20s;    // a failed start is repeated, not retried, this long
constexpr auto kSettleAfterKill = 700ms;
constexpr auto kProbeEvery = 250ms;
constexpr auto kStartLimit = 25s;

// The start limit in force: kStartLimit, unless a test on a loaded machine set another.
std::atomic<Clock::rep> g_start_limit{Clock::duration(kStartLimit).count()};

// ---------------------------------------------------------------- the slot and the memo

struct Slot {
    AsyncMutex mutex;
    std::shared_ptr<BrowserSession> session;  // guarded by `mutex`
};

// Never destroyed: a session must not be torn down by a static destructor
// after the runtime that carries its connection is gone.
Slot& browser_slot() {
    static Slot* slot = new Slot;
    return *slot;
}

struct FailureMemo {
    std::mutex mutex;
    std::optional<std::pair<Clock::time_point, std::string>> failure;
    std::function<Clock::time_point()> clock;
};

FailureMemo& failure_memo() {
    static FailureMemo* memo = new FailureMemo;
    return *memo;
}

Clock::time_point memo_now(const FailureMemo& memo) { return memo.clock ? memo.clock() : Clock::now(); }

// The recorded failure's text while it is fresh: fewer than 20 whole seconds old.
std::optional<std::string> fresh_failure() {
    auto& memo = failure_memo();
    std::lock_guard lock(memo.mutex);
    if (!memo.failure) return std::nullopt;
    auto age = std::chrono::duration_cast<std::chrono::seconds>(memo_now(memo) - memo.failure->first);
    if (age >= kFailureQuiet) return std::nullopt;
    return memo.failure->second;
}

void record_failure(std::string text) {
    auto& memo = failure_memo();
    std::lock_guard lock(memo.mutex);
    memo.failure.emplace(memo_now(memo), std::move(text));
}

void clear_failure() {
    auto& memo = failure_memo();
    std::lock_guard lock(memo.mutex);
    memo.failure.reset();
}

asio::awaitable<void> sleep_for(Clock::duration d) {
    asio::steady_timer timer(co_await asio::this_coro::executor, d);
    co_await timer.async_wait(asio::use_awaitable);
}

// ---------------------------------------------------------------- processes

// Digits with one optional leading "+", not empty, at most `max`.
std::optional<uint64_t> parse_decimal(std::string_view s, uint64_t max) {
    if (!s.empty() && s.front() == '+') s.remove_prefix(1);
    if (s.empty()) return std::nullopt;
    uint64_t v = 0;
    for (char c : s) {
        if (c < '0' || c > '9') return std::nullopt;
        v = v * 10 + static_cast<uint64_t>(c - '0');
        if (v > max) return std::nullopt;
    }
    return v;
}

bool is_never_touched(uint64_t pid) { return pid <= 1 || pid == static_cast<uint64_t>(::getpid()); }

// The whole of a small /proc file; empty when it cannot be read.
std::string read_proc_file(const std::string& path) {
    try {
        Fd file = open_for_reading(path);
        return *read_to_end(file.get());
    } catch (const OsError&) {
        return {};
    }
}

bool owned_by_us(uint64_t pid) {
    struct stat st;
    return ::stat(("/proc/" + std::to_string(pid)).c_str(), &st) == 0 && st.st_uid == ::geteuid();
}

// The process's arguments, split at their NULs.
std::vector<std::string> arguments_of(uint64_t pid) {
    std::string raw = read_proc_file("/proc/" + std::to_string(pid) + "/cmdline");
    std::vector<std::string> args;
    size_t start = 0;
    while (start < raw.size()) {
        size_t end = raw.find('\0', start);
        if (end == std::string::npos) end = raw.size();
        args.push_back(raw.substr(start, end - start));
        start = end + 1;
    }
    return args;
}

// A process of ours that runs on exactly this profile folder.
bool runs_on_profile(uint64_t pid, const std::vector<std::string>& args, const std::string& profile) {
    if (is_never_touched(pid) || !owned_by_us(pid)) return false;
    const std::string wanted = "--user-data-dir=" + profile;
    return std::find(args.begin(), args.end(), wanted) != args.end();
}

std::vector<uint64_t> process_ids() {
    std::vector<uint64_t> pids;
    DIR* dir = ::opendir("/proc");
    if (!dir) return pids;
    while (dirent* e = ::readdir(dir)) {
        if (auto pid = parse_decimal(e->d_name, UINT32_MAX); pid && e->d_name[0] != '+') pids.push_back(*pid);
    }
    ::closedir(dir);
    std::sort(pids.begin(), pids.end());
    return pids;
}

// The parent of a process, from /proc/<pid>/stat ("pid (name) state ppid ...").
std::optional<uint64_t> parent_of(uint64_t pid) {
    std::string stat = read_proc_file("/proc/" + std::to_string(pid) + "/stat");
    size_t close = stat.rfind(')');
    if (close == std::string::npos || close + 4 > stat.size()) return std::nullopt;
    size_t start = stat.find(' ', close + 2);
    if (start == std::string::npos) return std::nullopt;
    size_t end = stat.find(' ', start + 1);
    return parse_decimal(std::string_view(stat).substr(start + 1, end - start - 1), UINT32_MAX);
}

// Creates the folder and any missing parents, the new ones private, and makes
// the folder itself private. Failures are left to the browser's own start.
void make_private_folder(const std::filesystem::path& dir) {
    if (::mkdir(dir.c_str(), 0700) != 0 && errno == ENOENT && dir.has_parent_path() && dir.parent_path() != dir) {
        make_private_folder(dir.parent_path());
        ::mkdir(dir.c_str(), 0700);
    }
    ::chmod(dir.c_str(), 0700);
}

// Ours and closed to others: a profile under a shared folder (the temporary
// one) must not sit in a folder someone else made and can swap.
bool private_to_us(const std::filesystem::path& dir) {
    struct stat st;
    return ::lstat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::getuid() &&
           (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

}  // namespace

// ---------------------------------------------------------------- finding and starting

std::optional<std::string> find_browser() {
    if (const char* v = std::getenv("VARNEL_BROWSER"); v && *v && protocol::is_valid_utf8(v)) return std::string(v);
    auto runnable = [](const std::filesystem::path& p) {
        struct stat st;
        return ::stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(p.c_str(), X_OK) == 0;
    };
    // The names the Linux packages of Chrome, Chromium and Edge install, each
    // looked for along PATH before the next name.
    const char* path = std::getenv("PATH");
    for (const char* name : {"google-chrome", "google-chrome-stable", "chromium", "chromium-browser", "microsoft-edge",
                             "microsoft-edge-stable"}) {
        std::string_view dirs = path ? path : "";
        while (!dirs.empty()) {
            size_t colon = dirs.find(':');
            std::string_view dir = dirs.substr(0, colon);
            dirs = colon == std::string_view::npos ? std::string_view() : dirs.substr(colon + 1);
            // An empty or relative entry would depend on our working folder.
            if (dir.empty() || dir.front() != '/') continue;
            std::filesystem::path candidate = std::filesystem::path(dir) / name;
            if (runnable(candidate)) return candidate.string();
        }
    }
    // Where the vendors' own packages and snaps put them when PATH does not say.
    for (const char* fixed : {"/opt/google/chrome/chrome", "/opt/microsoft/msedge/msedge", "/snap/bin/chromium"}) {
        if (runnable(fixed)) return std::string(fixed);
    }
    return std::nullopt;
}

std::optional<std::filesystem::path> browser_profile_dir() {
    if (auto base = user_data_folder()) return *base / "varnel" / "browser";
    // No home: the temporary folder, under a name of this user's own, which
    // the start checks is this user's before using it.
    std::error_code ec;
    std::filesystem::path temp = std::filesystem::temp_directory_path(ec);
    if (ec || temp.empty()) temp = "/tmp";
    return temp / ("varnel-" + std::to_string(::getuid())) / "browser";
}

std::optional<ProfileProcess> parse_browser_process(std::string_view line, std::string_view profile) {
    line = protocol::trim_unicode_space(line);
    size_t blank = line.find(' ');
    if (blank == std::string_view::npos) return std::nullopt;
    auto pid = parse_decimal(protocol::trim_unicode_space(line.substr(0, blank)), UINT32_MAX);
    if (!pid) return std::nullopt;
    std::string_view rest = line.substr(blank + 1);
    if (rest.find("--user-data-dir=") == std::string_view::npos || rest.find(profile) == std::string_view::npos ||
        rest.find("--type=") != std::string_view::npos)
        return std::nullopt;
    ProfileProcess found{static_cast<uint32_t>(*pid), std::nullopt};
    constexpr std::string_view kPort = "--remote-debugging-port=";
    for (std::string_view piece : protocol::split_unicode_space(rest)) {
        if (!piece.starts_with(kPort)) continue;
        if (auto port = parse_decimal(piece.substr(kPort.size()), UINT16_MAX)) found.port = static_cast<uint16_t>(*port);
        break;
    }
    return found;
}

std::vector<ProfileProcess> list_profile_browsers() {
    std::vector<ProfileProcess> found;
    auto dir = browser_profile_dir();
    if (!dir) return found;
    const std::string profile = dir->string();
    for (uint64_t pid : process_ids()) {
        if (is_never_touched(pid)) continue;
        std::vector<std::string> args = arguments_of(pid);
        if (args.empty()) continue;  // gone, or a zombie
        std::string line = std::to_string(pid);
        for (const auto& a : args) line += ' ' + a;
        auto process = parse_browser_process(protocol::lossy_utf8(line), profile);
        if (process && runs_on_profile(pid, args, profile)) found.push_back(*process);
    }
    return found;
}

void kill_process_tree(uint32_t root) {
    auto dir = browser_profile_dir();
    if (!dir || !runs_on_profile(root, arguments_of(root), dir->string())) return;
    std::unordered_map<uint64_t, std::vector<uint64_t>> children;
    for (uint64_t pid : process_ids())
        if (auto parent = parent_of(pid)) children[*parent].push_back(pid);
    // Collected before any kill: a killed parent's children move to another parent.
    std::vector<uint64_t> tree{root};
    for (size_t i = 0; i < tree.size(); ++i)
        for (uint64_t child : children[tree[i]]) tree.push_back(child);
    for (uint64_t pid : tree)
        if (!is_never_touched(pid) && owned_by_us(pid)) ::kill(static_cast<pid_t>(pid), SIGKILL);
}

uint16_t free_debug_port() {
    auto failed = [](int err) { return Error("could not reserve a port on 127.0.0.1: " + os_error_text(err)); };
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) throw failed(errno);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = 0;
    socklen_t len = sizeof addr;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
        int err = errno;
        ::close(fd);
        throw failed(err);
    }
    ::close(fd);
    return ntohs(addr.sin_port);
}

asio::awaitable<std::shared_ptr<BrowserSession>> launch_browser() {
    auto exe = find_browser();
    if (!exe) throw Error(kNoBrowser);
    const uint16_t port = free_debug_port();
    auto profile = browser_profile_dir();
    if (!profile) throw Error("no home folder for the browser profile");
    make_private_folder(*profile);
    if (!private_to_us(*profile) || !private_to_us(profile->parent_path()))
        throw Error("the browser profile folder " + profile->string() + " is not private to this user");

    SpawnOptions options;
    options.argv = {*exe,
                    "--remote-debugging-port=" + std::to_string(port),
                    "--user-data-dir=" + profile->string(),
                    "--no-first-run",
                    "--no-default-browser-check",
                    "--disable-sync",
                    "--disable-background-networking",
                    "--disable-background-mode",
                    "--disable-features=Translate,MediaRouter",
                    "--window-size=1280,900",
                    "--new-window",
                    "about:blank"};
    // Nobody reads the browser's output: a pipe would stall it once full.
    options.stdin_mode = options.stdout_mode = options.stderr_mode = Stdio::Null;
    std::optional<ChildProcess> child;
    try {
        child.emplace(ChildProcess::spawn(co_await asio::this_coro::executor, options));
    } catch (const Error& e) {
        throw e.context("starting " + *exe);
    }
    const uint32_t pid = child->pid() > 0 ? static_cast<uint32_t>(child->pid()) : 0;

    // Leaving this function without a session drops `child`, which kills it.
    const auto began = Clock::now();
    for (;;) {
        if (auto url = co_await browser_ws_url(port)) co_return co_await connect_browser(std::move(child), *url, pid);
        bool exited = true;
        try {
            exited = child->poll_exit().has_value();
        } catch (const std::exception&) {
        }
        // Exiting at once is what a second browser on a profile in use does:
        // it hands its window to the first and leaves.
        if (exited) throw Error(kProfileBusy);
        if (Clock::now() - began > Clock::duration(g_start_limit.load())) throw Error("the browser did not start in time");
        co_await sleep_for(kProbeEvery);
    }
}

// ---------------------------------------------------------------- the slot's operations

bool browser_alive(BrowserSession& session) {
    {
        std::lock_guard lock(session.child_mutex);
        if (session.child) {
            try {
                if (session.child->poll_exit()) return false;
            } catch (const std::exception&) {
                return false;
            }
        }
    }
    return !session.writer_queue->closed();
}

asio::awaitable<std::shared_ptr<BrowserSession>> ensure_browser() {
    Slot& slot = browser_slot();
    auto guard = co_await slot.mutex.lock();
    if (slot.session && browser_alive(*slot.session)) co_return slot.session;
    if (auto text = fresh_failure()) throw Error(*text + kNotAgain);
    if (slot.session) {
        // A dead session's own browser goes now, not when the session is
        // replaced: it must not be adopted first and then killed with its handle.
        std::lock_guard lock(slot.session->child_mutex);
        if (slot.session->child) slot.session->child->kill_group(SIGKILL);
    }

    auto listing = [] { return list_profile_browsers(); };
    std::vector<ProfileProcess> running;
    try {
        running = co_await run_blocking(std::move(listing));
    } catch (const std::exception&) {
    }

    std::shared_ptr<BrowserSession> session;
    for (const auto& process : running) {
        if (!process.port) continue;
        auto url = co_await browser_ws_url(*process.port);
        if (!url) continue;
        try {
            session = co_await connect_browser(std::nullopt, *url, process.pid);
            break;
        } catch (const std::exception&) {
        }
    }
    if (!session) {
        if (!running.empty()) {
            auto kills = [running] {
                for (const auto& process : running) kill_process_tree(process.pid);
            };
            co_await run_blocking(std::move(kills));
        }
        co_await sleep_for(kSettleAfterKill);
        try {
            session = co_await launch_browser();
        } catch (const Error& e) {
            // Only real attempts are recorded: a repeat never refreshes the memo.
            record_failure(e.message());
            throw;
        }
    }
    clear_failure();
    slot.session = session;
    co_return session;
}

namespace {

// Terminates a browser started here and every process of its tree.
void end_processes(BrowserSession& session) {
    {
        std::lock_guard lock(session.child_mutex);
        if (session.child) session.child->kill_group(SIGKILL);
    }
    kill_process_tree(session.process_id);
}

}  // namespace

asio::awaitable<void> close_browser() {
    Slot& slot = browser_slot();
    auto guard = co_await slot.mutex.lock();
    std::shared_ptr<BrowserSession> session = std::move(slot.session);
    slot.session.reset();
    if (!session) co_return;
    try {
        co_await cdp_call(session, "Browser.close", json::Value::object(), std::nullopt);
    } catch (const std::exception&) {
    }
    auto end = [session] { end_processes(*session); };
    co_await run_blocking(std::move(end));
}

void shutdown_browser() {
    Slot& slot = browser_slot();
    std::shared_ptr<BrowserSession> session;
    {
        auto guard = slot.mutex.try_lock();
        if (!guard) return;
        session = std::move(slot.session);
        slot.session.reset();
    }
    if (session) end_processes(*session);
}

void set_browser_clock(std::function<Clock::time_point()> now) {
    auto& memo = failure_memo();
    std::lock_guard lock(memo.mutex);
    memo.clock = std::move(now);
}

void forget_browser_failure() { clear_failure(); }

void set_browser_start_limit(std::optional<Clock::duration> limit) {
    g_start_limit = limit ? limit->count() : Clock::duration(kStartLimit).count();
}

}  // namespace varnel::core::browser
