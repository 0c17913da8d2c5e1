#pragma once
// A real child process for tests (WebSocket peers, openssl, the device
// runner): its stdout is collected line by line on a reader thread, and its
// stdin is /dev/null or a pipe the test writes lines to.
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace varnel::test {

struct ChildOptions {
    bool stdin_pipe = false;                   // otherwise stdin is /dev/null
    std::map<std::string, std::string> env;  // set in the child only
};

class ChildProcess {
public:
    explicit ChildProcess(std::vector<std::string> argv, ChildOptions options = {}) {
        int in[2] = {-1, -1}, out[2];
        if (pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
        if (options.stdin_pipe && pipe2(in, O_CLOEXEC) != 0) {
            close(out[0]);
            close(out[1]);
            throw std::runtime_error("pipe");
        }
        pid_ = fork();
        if (pid_ == 0) {
            dup2(options.stdin_pipe ? in[0] : open("/dev/null", O_RDWR), 0);
            dup2(out[1], 1);
            setpgid(0, 0);
            prctl(PR_SET_PDEATHSIG, SIGKILL);  // never outlive a crashed test
            for (auto& [k, v] : options.env) setenv(k.c_str(), v.c_str(), 1);
            std::vector<char*> args;
            for (auto& a : argv) args.push_back(a.data());
            args.push_back(nullptr);
            execvp(args[0], args.data());
            _exit(127);
        }
        close(out[1]);
        out_ = out[0];
        if (options.stdin_pipe) {
            close(in[0]);
            in_ = in[1];
        }
        reader_ = std::thread([this] { read_loop(); });
    }
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;
    ~ChildProcess() {
        if (in_ >= 0) close(in_);
        if (pid_ > 0 && !reaped_) {
            kill(-pid_, SIGCONT);
            kill(-pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        if (reader_.joinable()) reader_.join();
        close(out_);
    }

    pid_t pid() const { return pid_; }
    void stop() { kill(-pid_, SIGSTOP); }
    void resume() { kill(-pid_, SIGCONT); }

    // Writes one line to the child's stdin (needs `stdin_pipe`).
    void send(const std::string& line) {
        std::string s = line + "\n";
        if (write(in_, s.data(), s.size()) != static_cast<ssize_t>(s.size())) throw std::runtime_error("write");
    }
    void close_stdin() {
        close(in_);
        in_ = -1;
    }
    // The exit code, waiting up to `limit`; none when it is still running.
    std::optional<int> wait_exit(std::chrono::milliseconds limit = std::chrono::seconds(10)) {
        auto end = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < end) {
            int st = 0;
            if (waitpid(pid_, &st, WNOHANG) == pid_) {
                reaped_ = true;
                return WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return std::nullopt;
    }

    // Searching from the first line: the first line for which pred holds,
    // waiting up to `timeout`. Empty after `timeout` or at the end of output.
    std::optional<std::string> wait_line(const std::function<bool(const std::string&)>& pred,
                                         std::chrono::milliseconds timeout = std::chrono::seconds(20),
                                         size_t from = 0) {
        return find(pred, timeout, from, nullptr);
    }
    std::optional<std::string> wait_prefix(const std::string& prefix,
                                           std::chrono::milliseconds timeout = std::chrono::seconds(20)) {
        return wait_line(starts_with(prefix), timeout);
    }

    // Searching from a cursor: the first line at or after the cursor for
    // which `pred` holds; the cursor moves past it.
    std::optional<std::string> next(const std::function<bool(const std::string&)>& pred,
                                    std::chrono::milliseconds limit = std::chrono::seconds(20)) {
        return find(pred, limit, cursor_, &cursor_);
    }
    std::optional<std::string> next_prefix(const std::string& prefix,
                                           std::chrono::milliseconds limit = std::chrono::seconds(20)) {
        return next(starts_with(prefix), limit);
    }
    // The very next line, whatever it is.
    std::optional<std::string> next_line(std::chrono::milliseconds limit = std::chrono::seconds(20)) {
        return next([](const std::string&) { return true; }, limit);
    }

    std::vector<std::string> lines() {
        std::lock_guard lock(m_);
        return lines_;
    }
    size_t cursor() {
        std::lock_guard lock(m_);
        return cursor_;
    }

private:
    static std::function<bool(const std::string&)> starts_with(const std::string& prefix) {
        return [prefix](const std::string& l) { return l.rfind(prefix, 0) == 0; };
    }

    // Under the lock; `*moved` (when given) becomes the index after the found line.
    std::optional<std::string> find(const std::function<bool(const std::string&)>& pred,
                                    std::chrono::milliseconds limit, size_t from, size_t* moved) {
        std::unique_lock lock(m_);
        std::optional<std::string> found;
        cv_.wait_for(lock, limit, [&] {
            for (size_t i = from; i < lines_.size(); ++i)
                if (pred(lines_[i])) {
                    found = lines_[i];
                    if (moved) *moved = i + 1;
                    return true;
                }
            return eof_;
        });
        return found;
    }

    void read_loop() {
        std::string partial;
        char buf[65536];
        for (;;) {
            ssize_t n = read(out_, buf, sizeof buf);
            if (n <= 0) break;
            partial.append(buf, static_cast<size_t>(n));
            size_t pos;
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
    int in_ = -1;
    int out_ = -1;
    bool reaped_ = false;
    std::thread reader_;
    std::mutex m_;
    std::condition_variable cv_;
    std::vector<std::string> lines_;
    size_t cursor_ = 0;
    bool eof_ = false;
};

}  // namespace varnel::test
