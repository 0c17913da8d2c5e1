#include "core/platform/process.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>
#include <unordered_set>
#include <utility>

#include "core/base/runtime.hpp"
#include "core/platform/files.hpp"
#include "core/platform/os_error.hpp"
#include "core/platform/reaper.hpp"
#include "protocol/error.hpp"

extern char** environ;

namespace varnel::core::inline platform {

namespace asio = boost::asio;

namespace {

// A writer to a child that has gone must see EPIPE, not die of the signal.
void ignore_sigpipe_once() {
    static std::once_flag once;
    std::call_once(once, [] { ::signal(SIGPIPE, SIG_IGN); });
}

int code_of(int status) {
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    return 128;
}


// What one reap of a leader found: its raw status once it has ended.
struct Reaped {
    bool ended = false;
    int status = 0;
    int error = 0;  // errno of a failed wait
};

// Reaps the members of the process groups we start.
//
// From its first spawn on, this process is the subreaper of everything it
// starts, so a member whose parent dies (a job's `cmd &` once the shell is
// killed) becomes our child instead of the system's, and only we can reap it
// when it ends. The reaper
// takes only processes of groups that `ChildProcess::spawn` started or that
// were handed to `adopt_process_group`, and never a leader whose
// `ChildProcess` has not reaped it yet: children that GLib, a test or any
// other code started keep their exit status for their own waits.
//
// A group is watched until it has no process left. Its number cannot be given
// to another process meanwhile (the kernel keeps a pid while a group uses it).
// A thread of its own looks at every group whose leader is gone once a
// second, for members that end later on their own; a caller that has just
// killed a group waits for it with `wait_group_gone`.
class GroupReaper {
public:
    static GroupReaper& instance() {
        static GroupReaper* reaper = new GroupReaper;  // never torn down: members may end at any time
        return *reaper;
    }

    // Held across a spawn, so that no sweep sees a new leader before it is
    // known as one (its pid may be that of a group we still watch).
    std::unique_lock<std::mutex> lock() { return std::unique_lock(m_); }

    // With the lock held, before the first spawn: from then on, members
    // that outlive their parent come to us. Fails only on kernels before
    // 3.4; they then go to the system's reaper as before.
    void become_subreaper_locked() {
        if (!subreaper_) subreaper_ = ::prctl(PR_SET_CHILD_SUBREAPER, 1) == 0;
    }

    // With the lock held, right after the spawn.
    void add_leader_locked(pid_t pid) {
        leaders_.insert(pid);
        groups_.insert(pid);
    }

    void adopt(pid_t pgid) {
        std::lock_guard lock(m_);
        if (!subreaper_) return;  // nothing of it can become ours
        groups_.insert(pgid);
        cv_.notify_one();
    }

    // Reaps the leader if it has ended, without waiting.
    Reaped reap_leader(pid_t pid) {
        std::lock_guard lock(m_);
        Reaped r;
        pid_t got;
        do {
            got = ::waitpid(pid, &r.status, WNOHANG);
        } while (got < 0 && errno == EINTR);
        if (got < 0) {
            r.error = errno;
            leaders_.erase(pid);
        } else if (got == pid) {
            r.ended = true;
            leaders_.erase(pid);
            // Members left behind are ours now: the sweeps look after them.
            if (!sweep_locked(pid)) cv_.notify_one();
        }
        return r;
    }

    bool wait_group_gone(pid_t pgid, std::chrono::steady_clock::duration bound) {
        const auto deadline = std::chrono::steady_clock::now() + bound;
        auto pause = std::chrono::milliseconds(1);
        for (;;) {
            {
                std::lock_guard lock(m_);
                if (sweep_locked(pgid)) return true;
            }
            if (std::chrono::steady_clock::now() >= deadline) return false;
            std::this_thread::sleep_for(pause);
            pause = std::min(pause * 2, std::chrono::milliseconds(50));
        }
    }

private:
    GroupReaper() {
        std::thread([this] { run(); }).detach();
    }

    // Reaps the members of `pgid` that have ended as our children; true once
    // the group has no process left (it is then no longer watched).
    bool sweep_locked(pid_t pgid) {
        if (!groups_.contains(pgid)) return ::kill(-pgid, 0) != 0 && errno == ESRCH;
        for (;;) {
            siginfo_t info{};
            // WNOWAIT: look first, so that a leader still owed to its owner stays unreaped.
            if (::waitid(P_PGID, static_cast<id_t>(pgid), &info, WEXITED | WNOHANG | WNOWAIT) != 0) {
                if (errno == EINTR) continue;
                break;  // no child of ours in the group
            }
            if (info.si_pid == 0 || leaders_.contains(info.si_pid)) break;
            while (::waitpid(info.si_pid, nullptr, WNOHANG) < 0 && errno == EINTR) {
            }
        }
        if (leaders_.contains(pgid) || ::kill(-pgid, 0) == 0 || errno != ESRCH) return false;
        groups_.erase(pgid);
        return true;
    }

    void run() {
        std::unique_lock lock(m_);
        for (;;) {
            // Until its leader is reaped, a group's members are the leader's
            // descendants, not our children: nothing to sweep.
            std::vector<pid_t> orphaned;
            for (pid_t g : groups_)
                if (!leaders_.contains(g)) orphaned.push_back(g);
            for (pid_t g : orphaned) sweep_locked(g);
            bool any = false;
            for (pid_t g : groups_) any = any || !leaders_.contains(g);
            if (any)
                cv_.wait_for(lock, std::chrono::seconds(1));
            else
                cv_.wait(lock);
        }
    }

    std::mutex m_;
    std::condition_variable cv_;
    bool subreaper_ = false;
    std::unordered_set<pid_t> leaders_;  // spawned and not yet reaped by their ChildProcess
    std::unordered_set<pid_t> groups_;   // groups that may still have a process
};

// Waits without reaping (the reaper's lock must not be held meanwhile),
// then reaps under it.
Reaped wait_and_reap_leader(pid_t pid) {
    siginfo_t info{};
    while (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT) != 0 && errno == EINTR) {
    }
    return GroupReaper::instance().reap_leader(pid);
}

// For a leader that was killed or left running when its owner went; a killed
// group is also waited for, so its members do not stay behind as zombies.
constexpr auto kKilledGroupBound = std::chrono::seconds(10);

void reap_later(pid_t pid, bool killed) {
    asio::post(blocking_pool(), [pid, killed] {
        wait_and_reap_leader(pid);
        if (killed) GroupReaper::instance().wait_group_gone(pid, kKilledGroupBound);
    });
}

}  // namespace

void adopt_process_group(pid_t pgid) {
    if (pgid > 1) GroupReaper::instance().adopt(pgid);
}

bool wait_group_gone(pid_t pgid, std::chrono::steady_clock::duration bound) {
    return GroupReaper::instance().wait_group_gone(pgid, bound);
}

Environment current_environment() {
    Environment env;
    for (char** e = environ; e && *e; ++e) {
        std::string_view kv(*e);
        auto eq = kv.find('=');
        if (eq == std::string_view::npos || eq == 0) continue;
        env.emplace(std::string(kv.substr(0, eq)), std::string(kv.substr(eq + 1)));
    }
    return env;
}

struct ChildProcess::State {
    pid_t pid = -1;
    std::optional<Pipe> in, out, err;
    std::optional<Pipe> pidfd;  // readable once the child has exited
    std::optional<int> code;
    bool settled = false;
};

ChildProcess::ChildProcess(std::unique_ptr<State> s) noexcept : s_(std::move(s)) {}
ChildProcess::ChildProcess(ChildProcess&&) noexcept = default;

ChildProcess::~ChildProcess() {
    if (!s_) return;
    // Abandoned before it finished: stop everything it started in its group.
    // After the leader was reaped the group may only live on through a member
    // that still holds an output pipe.
    const bool abandoned =
        !s_->settled && (!s_->code || (s_->out && s_->out->is_open()) || (s_->err && s_->err->is_open()));
    if (abandoned) kill_group(SIGKILL);
    if (!s_->code) {
        Reaped r = GroupReaper::instance().reap_leader(s_->pid);
        if (!r.ended && r.error == 0) {
            reap_later(s_->pid, abandoned);
            return;
        }
    }
    if (abandoned) {
        const pid_t pgid = s_->pid;
        asio::post(blocking_pool(), [pgid] { GroupReaper::instance().wait_group_gone(pgid, kKilledGroupBound); });
    }
}

ChildProcess ChildProcess::spawn(const executor_type& ex, const SpawnOptions& o) {
    if (o.argv.empty() || o.argv[0].empty()) throw Error("no program to start");
    // The system ends each of these texts at a NUL: refuse rather than run
    // something shorter than was asked.
    for (const auto& a : o.argv)
        if (a.find('\0') != std::string::npos) throw Error("command line contains a NUL byte");
    if (o.cwd.native().find('\0') != std::string::npos) throw Error("path contains a NUL byte");
    if (o.env)
        for (const auto& [k, v] : *o.env)
            if (k.find('\0') != std::string::npos || v.find('\0') != std::string::npos)
                throw Error("environment entry contains a NUL byte");
    ignore_sigpipe_once();

    Fd parent_end[3], child_end[3];
    const Stdio modes[3] = {o.stdin_mode, o.stdout_mode, o.stderr_mode};
    for (int i = 0; i < 3; ++i) {
        if (modes[i] != Stdio::Pipe) continue;
        int p[2];
        if (::pipe2(p, O_CLOEXEC) != 0) throw os_error(errno);
        // stdin: the child reads p[0]; stdout/stderr: the child writes p[1].
        if (i == 0) {
            child_end[i] = Fd(p[0]);
            parent_end[i] = Fd(p[1]);
        } else {
            parent_end[i] = Fd(p[0]);
            child_end[i] = Fd(p[1]);
        }
    }

    posix_spawn_file_actions_t fa;
    posix_spawnattr_t attr;
    posix_spawn_file_actions_init(&fa);
    posix_spawnattr_init(&attr);
    struct Cleanup {
        posix_spawn_file_actions_t* fa;
        posix_spawnattr_t* attr;
        ~Cleanup() {
            posix_spawn_file_actions_destroy(fa);
            posix_spawnattr_destroy(attr);
        }
    } cleanup{&fa, &attr};

    for (int i = 0; i < 3; ++i) {
        switch (modes[i]) {
        case Stdio::Pipe:
            // dup2 clears close-on-exec on the target, and only there.
            posix_spawn_file_actions_adddup2(&fa, child_end[i].get(), i);
            break;
        case Stdio::Null:
            posix_spawn_file_actions_addopen(&fa, i, "/dev/null", i == 0 ? O_RDONLY : O_WRONLY, 0);
            break;
        case Stdio::Inherit:
            break;
        }
    }
    if (!o.cwd.empty()) posix_spawn_file_actions_addchdir_np(&fa, o.cwd.c_str());
    // Descriptors of ours opened without close-on-exec must not leak either.
    posix_spawn_file_actions_addclosefrom_np(&fa, 3);

    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
    posix_spawnattr_setpgroup(&attr, 0);
    sigset_t defaults, empty;
    sigemptyset(&defaults);
    for (int sig : {SIGPIPE, SIGHUP, SIGINT, SIGQUIT, SIGTERM, SIGCHLD, SIGALRM, SIGUSR1, SIGUSR2, SIGTSTP, SIGTTIN,
                    SIGTTOU, SIGXFSZ})
        sigaddset(&defaults, sig);
    posix_spawnattr_setsigdefault(&attr, &defaults);
    sigemptyset(&empty);
    posix_spawnattr_setsigmask(&attr, &empty);

    std::vector<char*> argv;
    for (auto& a : o.argv) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    std::vector<std::string> env_storage;
    std::vector<char*> envp;
    char** env = environ;
    if (o.env) {
        env_storage.reserve(o.env->size());
        for (auto& [k, v] : *o.env) env_storage.push_back(k + "=" + v);
        for (auto& kv : env_storage) envp.push_back(kv.data());
        envp.push_back(nullptr);
        env = envp.data();
    }

    pid_t pid = -1;
    const bool search = o.argv[0].find('/') == std::string::npos;
    GroupReaper& reaper = GroupReaper::instance();
    {
        auto lock = reaper.lock();
        reaper.become_subreaper_locked();
        int rc = search ? ::posix_spawnp(&pid, argv[0], &fa, &attr, argv.data(), env)
                        : ::posix_spawn(&pid, argv[0], &fa, &attr, argv.data(), env);
        if (rc != 0) throw os_error(rc);
        reaper.add_leader_locked(pid);
    }
    for (auto& c : child_end) c.reset();

    auto s = std::make_unique<State>();
    s->pid = pid;
    if (parent_end[0].get() >= 0) s->in.emplace(ex, parent_end[0].release());
    if (parent_end[1].get() >= 0) s->out.emplace(ex, parent_end[1].release());
    if (parent_end[2].get() >= 0) s->err.emplace(ex, parent_end[2].release());
    int pfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    if (pfd >= 0) {
        ::fcntl(pfd, F_SETFD, FD_CLOEXEC);
        s->pidfd.emplace(ex, pfd);
    }
    return ChildProcess(std::move(s));
}

pid_t ChildProcess::pid() const noexcept { return s_->pid; }

ChildProcess::Pipe* ChildProcess::in() noexcept { return s_->in && s_->in->is_open() ? &*s_->in : nullptr; }
ChildProcess::Pipe* ChildProcess::out() noexcept { return s_->out && s_->out->is_open() ? &*s_->out : nullptr; }
ChildProcess::Pipe* ChildProcess::err() noexcept { return s_->err && s_->err->is_open() ? &*s_->err : nullptr; }

void ChildProcess::close_in() noexcept {
    if (s_->in && s_->in->is_open()) {
        boost::system::error_code ec;
        s_->in->close(ec);
    }
}

std::optional<ChildProcess::Pipe> ChildProcess::take_out() noexcept { return std::exchange(s_->out, std::nullopt); }
std::optional<ChildProcess::Pipe> ChildProcess::take_err() noexcept { return std::exchange(s_->err, std::nullopt); }

std::optional<int> ChildProcess::exit_code() const noexcept { return s_->code; }

std::optional<int> ChildProcess::poll_exit() {
    State* s = s_.get();
    if (s->code) return s->code;
    Reaped r = GroupReaper::instance().reap_leader(s->pid);
    if (r.ended) {
        // The pidfd stays open and readable: a wait() already suspended on it
        // wakes and finds the code.
        s->code = code_of(r.status);
    } else if (r.error) {
        throw os_error(r.error);
    }
    return s->code;
}

asio::awaitable<int> ChildProcess::wait() {
    State* s = s_.get();
    while (!s->code) {
        if (s->pidfd) {
            co_await s->pidfd->async_wait(Pipe::wait_read, asio::use_awaitable);
            if (s->code) break;  // reaped by poll_exit meanwhile
            Reaped r = GroupReaper::instance().reap_leader(s->pid);
            if (r.ended) {
                s->code = code_of(r.status);
                boost::system::error_code ec;
                s->pidfd->close(ec);
            } else if (r.error) {
                throw os_error(r.error);
            }
        } else {
            // No pidfd on this kernel: a blocking wait on the pool.
            pid_t pid = s->pid;
            Reaped r = co_await run_blocking([pid] { return wait_and_reap_leader(pid); });
            if (r.error) throw os_error(r.error);
            s->code = code_of(r.status);
        }
    }
    co_return *s->code;
}

void ChildProcess::kill_group(int sig) noexcept {
    if (s_ && s_->pid > 0) ::kill(-s_->pid, sig);
}

void ChildProcess::settle() noexcept { s_->settled = true; }

namespace {

asio::awaitable<void> drain(ChildProcess::Pipe* pipe, std::string& keep, const std::function<void(std::string_view)>& sink) {
    if (!pipe) co_return;
    // Left uninitialised: the kernel fills what is read, and zeroing 64 KiB
    // per pipe is a measurable share of starting a short command.
    constexpr size_t kChunk = 64 * 1024;
    auto buf = std::make_unique_for_overwrite<char[]>(kChunk);
    for (;;) {
        auto [ec, n] = co_await pipe->async_read_some(asio::buffer(buf.get(), kChunk), asio::as_tuple(asio::use_awaitable));
        if (n > 0) {
            if (sink)
                sink(std::string_view(buf.get(), n));
            else
                keep.append(buf.get(), n);
        }
        if (ec) break;  // end of output, or cancelled
    }
    boost::system::error_code ignored;
    pipe->close(ignored);
}

}  // namespace

asio::awaitable<RunOutcome> run_to_end(ChildProcess& child, RunOptions o) {
    using namespace asio::experimental::awaitable_operators;
    using clock = std::chrono::steady_clock;
    auto ex = co_await asio::this_coro::executor;
    RunOutcome outcome;

    // The writing gets the same bound as the run; once the input is handed
    // over the clock starts again from there.
    clock::time_point deadline = o.timeout ? clock::now() + *o.timeout : clock::time_point::max();

    auto feed = [&]() -> asio::awaitable<void> {
        if (auto* in = child.in()) {
            if (!o.input.empty())
                co_await asio::async_write(*in, asio::buffer(o.input), asio::as_tuple(asio::use_awaitable));
            child.close_in();
        }
        if (o.timeout) deadline = clock::now() + *o.timeout;
    };
    auto exit = [&]() -> asio::awaitable<void> { outcome.code = co_await child.wait(); };
    auto work = [&]() -> asio::awaitable<void> {
        co_await (feed() && drain(child.out(), outcome.out, o.on_stdout) && drain(child.err(), outcome.err, o.on_stderr) &&
                  exit());
    };
    auto watchdog = [&]() -> asio::awaitable<void> {
        asio::steady_timer timer(ex);
        while (clock::now() < deadline) {
            timer.expires_at(deadline);
            co_await timer.async_wait(asio::use_awaitable);
        }
    };

    if (!o.timeout) {
        co_await work();
    } else {
        auto which = co_await (work() || watchdog());
        if (which.index() == 1) {
            outcome.timed_out = true;
            child.kill_group(SIGKILL);
            child.close_in();
            outcome.code = co_await child.wait();
        }
    }
    child.settle();
    co_return outcome;
}

}  // namespace varnel::core::platform
