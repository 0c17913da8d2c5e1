/*
 * Lets a test drive a helper program and asynchronous code through plain blocking calls. A
 * ChildProcess starts the program in its own process group, and a background thread splits its
 * output into lines in a list guarded by a mutex; waiting calls sleep until a matching line, the
 * end of output or a timeout. WsPeer builds on this, and its constructor returns only once the
 * server has printed its port. run_until_done runs the io_context on the calling thread in short
 * steps until one coroutine ends or its time is up.
 */
#pragma once
// Test helpers: a child process whose stdout lines are collected (the
// WebSocket peers, openssl), and running a coroutine on an io_context.
#include <fcntl.h>
#include <sys/prctl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <functional>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace varnel::testing {

class ChildProcess {
public:
    explicit ChildProcess(std::vector<std::string> argv) {
        int out[2];
        // Close-on-exec keeps the pipe out of other programs the test starts, where an inherited
        // write end would hold back end of file. The copy that dup2 makes on descriptor 1 does not
        // carry the flag.
        if (pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
        pid_ = fork();
        if (pid_ == 0) {
            dup2(out[1], 1);
            int devnull = open("/dev/null", O_RDWR);
            dup2(devnull, 0);
            // The child leads its own group, so signals sent to -pid_ also reach processes it
            // starts, but not the test.
            setpgid(0, 0);
            prctl(PR_SET_PDEATHSIG, SIGKILL);  // never outlive a crashed test
            std::vector<char*> args;
            for (auto& a : argv) args.push_back(a.data());
            args.push_back(nullptr);
            execvp(args[0], args.data());
            _exit(127);
        }
        // If the parent kept its write end open, read_loop() would never see end of file.
        close(out[1]);
        fd_ = out[0];
        reader_ = std::thread([this] { read_loop(); });
    }
    ~ChildProcess() {
        if (pid_ > 0) {
            kill(-pid_, SIGCONT);
            kill(-pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        // The kill has to come first, because the reader blocks until the write ends are closed.
        // The descriptor is closed last, when the thread no longer reads from it.
        if (reader_.joinable()) reader_.join();
        close(fd_);
    }
    pid_t pid() const { return pid_; }
    void stop() { kill(-pid_, SIGSTOP); }
    void resume() { kill(-pid_, SIGCONT); }

    // The first line (from index `from`) for which pred holds, waiting up to `timeout`.
    std::optional<std::string> wait_line(const std::function<bool(const std::string&)>& pred,
                                         std::chrono::milliseconds timeout = std::chrono::seconds(20),
                                         size_t from = 0) {
        std::unique_lock lock(m_);
        std::optional<std::string> found;
        // Each wake-up scans again from `from`, so lines that arrived before the call count too.
        // `pred` runs with m_ held and must not call lines(). End of output ends the wait early,
        // with an empty result if nothing matched.
        cv_.wait_for(lock, timeout, [&] {
            for (size_t i = from; i < lines_.size(); ++i)
                if (pred(lines_[i])) {
                    found = lines_[i];
                    return true;
                }
            return eof_;
        });
        return found;
    }
    std::optional<std::string> wait_prefix(const std::string& prefix,
                                           std::chrono::milliseconds timeout = std::chrono::seconds(20)) {
        return wait_line([&](const std::string& l) { return l.rfind(prefix, 0) == 0; }, timeout);
    }
    std::vector<std::string> lines() {
        std::lock_guard lock(m_);
        return lines_;
    }

private:
    void read_loop() {
        std::string partial;
        char buf[65536];
        for (;;) {
            ssize_t n = read(fd_, buf, sizeof buf);
            if (n <= 0) break;
            partial.append(buf, static_cast<size_t>(n));
            size_t pos;
            // One read may bring part of a line or several: `por` and then `t 5\nx` give the line
            // `port 5` and keep `x`. Text without a final newline is not delivered.
            while ((pos = partial.find('\n')) != std::string::npos) {
                std::lock_guard lock(m_);
                lines_.push_back(partial.substr(0, pos));
                partial.erase(0, pos + 1);
                cv_.notify_all();
            }
        }
        std::lock_guard lock(m_);
        eof_ = true;
        cv_.notify_all();
    }

    pid_t pid_ = -1;
    int fd_ = -1;
    std::thread reader_;
    std::mutex m_;
    std::condition_variable cv_;
    std::vector<std::string> lines_;
    bool eof_ = false;
};

// Runs the coroutine on `ioc` until it finishes (other work may stay queued)
// and gives its result or rethrows its exception.
template <class T>
T run_until_done(boost::asio::io_context& ioc, boost::asio::awaitable<T> aw,
                 std::chrono::milliseconds limit = std::chrono::seconds(60)) {
    std::optional<T> result;
    std::exception_ptr error;
    bool done = false;
    boost::asio::co_spawn(ioc, std::move(aw), [&](std::exception_ptr e, T v) {
        error = e;
        if (!e) result.emplace(std::move(v));
        done = true;
    });
    auto end = std::chrono::steady_clock::now() + limit;
    while (!done && std::chrono::steady_clock::now() < end) {
        // A context that has run out of work stays stopped, and without the restart later runs
        // would return at once.
        ioc.restart();
        ioc.run_one_for(std::chrono::milliseconds(50));
    }
    if (!done) throw std::runtime_error("coroutine did not finish in time");
    if (error) std::rethrow_exception(error);
    return std::move(*result);
}

inline void run_until_done(boost::asio::io_context& ioc, boost::asio::awaitable<void> aw,
                           std::chrono::milliseconds limit = std::chrono::seconds(60)) {
    // The template stores a value, which void cannot supply, so the wrapper returns 0. It takes
    // the awaitable as a parameter, which keeps it alive in the coroutine's own frame.
    auto wrap = [](boost::asio::awaitable<void> a) -> boost::asio::awaitable<int> {
        co_await std::move(a);
        co_return 0;
    };
    run_until_done<int>(ioc, wrap(std::move(aw)), limit);
}

inline std::string peer_script() { return std::string(VARNEL_SOURCE_DIR) + "/protocol/tests/peers/ws_peer.py"; }

// A ws_peer.py server; port() is its loopback port.
class WsPeer : public ChildProcess {
public:
    explicit WsPeer(std::vector<std::string> extra = {}) : ChildProcess(make_argv(std::move(extra))) {
        auto line = wait_prefix("port ");
        if (!line) throw std::runtime_error("the WebSocket peer did not start");
        port_ = std::stoi(line->substr(5));
    }
    int port() const { return port_; }
    std::string url(const std::string& scheme = "ws") const {
        return scheme + "://127.0.0.1:" + std::to_string(port_) + "/";
    }

private:
    static std::vector<std::string> make_argv(std::vector<std::string> extra) {
        // `-u` turns off Python's output buffering; otherwise the port line could stay in the
        // child while the constructor waits for it.
        std::vector<std::string> argv{"/usr/bin/python3", "-u", peer_script()};
        for (auto& e : extra) argv.push_back(std::move(e));
        return argv;
    }
    int port_ = 0;
};

}  // namespace varnel::testing
