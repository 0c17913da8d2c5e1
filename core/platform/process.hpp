#pragma once
// Child processes on the runtime, for hooks, commands, background jobs and
// anything else the device starts.
//
// Every child:
// - is started from an argument vector (no shell string is built here; a
//   caller that wants a shell passes {"bash", "--noprofile", "--norc", "-c",
//   text} itself), with an optional working folder and either the inherited
//   environment or a whole environment of the caller's making;
// - leads a process group of its own, so that `kill_group` reaches everything
//   it started that stayed in the group (forks, pipelines, subshells);
// - gets its standard streams from close-on-exec pipes, /dev/null or this
//   process's own streams, and inherits no other descriptor of ours;
// - has SIGPIPE and the other signals at their defaults and an empty signal
//   mask, whatever this process set for itself.
//
// The exit code of a child killed by a signal is 128 + the signal number.
//
// Lifetime: a `ChildProcess` that is destroyed before its work was settled
// (its owner was cancelled, timed out or threw) kills the child's whole group
// and reaps it without blocking the caller. `run_to_end` settles the child when
// it finishes normally; members of the group that outlive the leader are then
// left alone. Call `settle()` after driving a child by hand.
//
// Typical use:
//     auto child = ChildProcess::spawn(ex, {.argv = {"bash", "-c", cmd}, .stdin_mode = Stdio::Pipe});
//     auto out = co_await run_to_end(child, {.input = doc, .timeout = 60s});
//
// Lower-level use (streaming output, long-running jobs): take `out()`, `err()`
// and `in()` and drive them with Asio, await `wait()` for the exit code, and
// call `kill_group()` to stop the child.
#include <sys/types.h>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace varnel::core::inline platform {

// Where one standard stream of the child goes.
enum class Stdio : uint8_t {
    Null,     // /dev/null
    Pipe,     // a pipe whose other end this object holds
    Inherit,  // this process's own stream
};

using Environment = std::map<std::string, std::string>;

// This process's environment, as a map.
Environment current_environment();

struct SpawnOptions {
    // argv[0] is the program: a path when it holds a '/', otherwise looked up
    // in this process's PATH.
    std::vector<std::string> argv;
    // The child's working folder; empty keeps ours.
    std::filesystem::path cwd;
    // The child's whole environment; none inherits ours unchanged.
    std::optional<Environment> env;
    Stdio stdin_mode = Stdio::Null;
    Stdio stdout_mode = Stdio::Pipe;
    Stdio stderr_mode = Stdio::Pipe;
};

class ChildProcess {
public:
    using executor_type = boost::asio::any_io_executor;
    using Pipe = boost::asio::posix::stream_descriptor;

    // Starts the child. Throws varnel::Error with the system's error text
    // (a missing program, a working folder that cannot be entered, …).
    static ChildProcess spawn(const executor_type& ex, const SpawnOptions& options);

    ChildProcess(ChildProcess&&) noexcept;
    ChildProcess& operator=(ChildProcess&&) = delete;
    ChildProcess(const ChildProcess&) = delete;
    ~ChildProcess();

    pid_t pid() const noexcept;

    // The parent ends of the pipes; null for a stream that is not a pipe or
    // was closed.
    Pipe* in() noexcept;
    Pipe* out() noexcept;
    Pipe* err() noexcept;
    void close_in() noexcept;
    // Hands over the parent end of standard output or error (none when it is
    // not a pipe or was taken), for a reader that may outlive this object.
    // The destructor's rule above then no longer sees that pipe: once the
    // leader is reaped, a caller that took a pipe decides itself whether the
    // group still has to be killed (kill_group, then settle).
    std::optional<Pipe> take_out() noexcept;
    std::optional<Pipe> take_err() noexcept;

    // Waits for the child (the group's leader) to exit and reaps it; gives its
    // exit code (128 + signal for a killed child). Does not block a thread.
    // Once reaped, further calls give the same code at once.
    boost::asio::awaitable<int> wait();
    std::optional<int> exit_code() const noexcept;
    // Reaps the leader when it has exited, without waiting; none while it
    // still runs. For loops that check on a child between other steps.
    std::optional<int> poll_exit();

    // Sends `sig` to every process of the child's group (SIGKILL by default).
    void kill_group(int sig = SIGKILL) noexcept;

    // Marks the child's work as finished: destroying this object then leaves
    // the group alone (it still reaps the leader).
    void settle() noexcept;

private:
    struct State;
    explicit ChildProcess(std::unique_ptr<State> s) noexcept;
    std::unique_ptr<State> s_;
};

struct RunOptions {
    // Written to the child's standard input (which must be a pipe) while its
    // output is read, then the input is closed. A child that stops reading or
    // exits early only cuts the writing short; that is not an error.
    std::string input;
    // Bounds the run. The clock starts once the input has been handed over
    // (written or refused), and the writing itself gets the same bound, so a
    // child that never reads its input cannot hold the caller for ever. When
    // it passes, the whole group is killed. None waits without end.
    std::optional<std::chrono::steady_clock::duration> timeout;
    // When set, output goes to the sink as it arrives instead of being kept.
    std::function<void(std::string_view)> on_stdout;
    std::function<void(std::string_view)> on_stderr;
};

struct RunOutcome {
    int code = 0;            // the leader's exit code; 128 + 9 when the time-out killed it
    bool timed_out = false;  // the time-out passed and the group was killed
    std::string out;         // standard output, unless a sink took it
    std::string err;         // standard error, unless a sink took it
};

// Feeds the input, reads standard output and error to their ends and waits
// for the exit, all at once. Output is read to its end: a descendant that
// keeps a pipe open holds the run until the time-out. Cancelling the caller
// kills the group (through the destructor of `child`).
boost::asio::awaitable<RunOutcome> run_to_end(ChildProcess& child, RunOptions options);

}  // namespace varnel::core::platform
