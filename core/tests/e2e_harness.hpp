/*
 * Starts helper programs as child processes and lets a test wait for particular lines of their
 * output. Proc forks and executes the program, and its reader thread splits the output into
 * lines_; next searches these from a shared cursor that only moves forward. m_ guards lines_,
 * cursor_ and eof_, and cv_ wakes a waiter for each new line and at the end of output. Server
 * builds on Proc: it runs a Python script, learns the port and pin from its first matching line
 * and gives later events as JSON. With TLS it needs cert.pem and key.pem in its folder, which
 * make_certificate writes.
 */
#pragma once
// End-to-end harness: the scripted device server (Python websockets, TLS
// with a certificate made by the openssl CLI) and the headless device runner,
// both real child processes driven through their standard streams.
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "protocol/json.hpp"

namespace varnel::e2e {

using namespace std::chrono_literals;

// A child with a pipe to its stdin and its stdout collected line by line.
class Proc {
public:
    // argv[0] must be a path, as execv does not search PATH. The entries of `env` are added to the
    // inherited environment and replace variables of the same name.
    Proc(std::vector<std::string> argv, std::map<std::string, std::string> env = {}) {
        int in[2], out[2];
        // O_CLOEXEC keeps these ends out of programs executed later; a stray copy of the write end
        // would stop close_stdin from ending the child's input. The dup2 copies below do not carry
        // the flag, so the child keeps 0 and 1.
        if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
        pid_ = fork();
        if (pid_ == 0) {
            dup2(in[0], 0);
            dup2(out[1], 1);
            // A process group of its own lets the destructor signal the child together with the
            // descendants that stayed in the group.
            setpgid(0, 0);
            // Linux sends this signal when the thread that forked ends, not only the process, so
            // create a Proc on a thread that outlasts its use.
            prctl(PR_SET_PDEATHSIG, SIGKILL);
            for (auto& [k, v] : env) setenv(k.c_str(), v.c_str(), 1);
            std::vector<char*> args;
            for (auto& a : argv) args.push_back(a.data());
            args.push_back(nullptr);
            execv(args[0], args.data());
            // Reached only when execv fails. _exit skips the exit handlers and stdio buffers
            // copied from the parent; wait_exit then reports 127.
            _exit(127);
        }
        close(in[0]);
        // While the parent held this write end, read_loop would never see the end of the output.
        close(out[1]);
        in_ = in[1];
        out_ = out[0];
        // Started in the body, where all members exist: reader_ is declared before the mutex and
        // the condition variable that its thread uses.
        reader_ = std::thread([this] { read_loop(); });
    }
    Proc(const Proc&) = delete;
    Proc& operator=(const Proc&) = delete;
    ~Proc() {
        if (in_ >= 0) close(in_);
        // Once wait_exit has collected the child, its number may belong to another process, so it
        // must not be signalled again.
        if (pid_ > 0 && !reaped_) {
            kill(-pid_, SIGCONT);
            kill(-pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        // The reader stops when no process holds the write end any more, which the kill above
        // brings about. out_ is closed only after the join because the thread reads from it.
        if (reader_.joinable()) reader_.join();
        close(out_);
    }

    void send(const std::string& line) {
        std::string s = line + "\n";
        if (write(in_, s.data(), s.size()) != static_cast<ssize_t>(s.size())) throw std::runtime_error("write");
    }
    void close_stdin() {
        close(in_);
        // Keeps the destructor from closing the same number again, when it might already name
        // another file.
        in_ = -1;
    }
    // The exit code, waiting up to `limit`; none when it is still running.
    std::optional<int> wait_exit(std::chrono::milliseconds limit = 10s) {
        auto end = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < end) {
            int st = 0;
            if (waitpid(pid_, &st, WNOHANG) == pid_) {
                reaped_ = true;
                // Death by a signal follows the shell's convention: SIGKILL (9) gives 137.
                return WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
            }
            std::this_thread::sleep_for(20ms);
        }
        return std::nullopt;
    }

    // The first line at or after the cursor for which `pred` holds; the
    // cursor moves past it. Empty after `limit` or at the end of output.
    std::optional<std::string> next(const std::function<bool(const std::string&)>& pred,
                                    std::chrono::milliseconds limit = 20s) {
        std::unique_lock lock(m_);
        std::optional<std::string> found;
        // `pred` runs with m_ held, so it must not call back into this Proc. Lines are tried
        // before eof_, so a match already collected is found even after the child has ended. Lines
        // skipped on the way to a match are lost to later calls, whereas a search that fails
        // leaves the cursor where it was.
        cv_.wait_for(lock, limit, [&] {
            for (size_t i = cursor_; i < lines_.size(); ++i)
                if (pred(lines_[i])) {
                    found = lines_[i];
                    cursor_ = i + 1;
                    return true;
                }
            return eof_;
        });
        return found;
    }
    std::optional<std::string> next_prefix(const std::string& prefix, std::chrono::milliseconds limit = 20s) {
        return next([&](const std::string& l) { return l.rfind(prefix, 0) == 0; }, limit);
    }
    // The very next line, whatever it is.
    std::optional<std::string> next_line(std::chrono::milliseconds limit = 20s) {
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
    void read_loop() {
        std::string partial;
        char buf[65536];
        for (;;) {
            ssize_t n = read(out_, buf, sizeof buf);
            // End of output and a read error both end the loop.
            if (n <= 0) break;
            partial.append(buf, static_cast<size_t>(n));
            size_t pos;
            // One read can hold several lines or end inside one: from "ab\ncd" the line "ab" is
            // stored and "cd" waits for the rest. A tail without a newline is not added to lines_.
            while ((pos = partial.find('\n')) != std::string::npos) {
                std::lock_guard lock(m_);
                lines_.push_back(partial.substr(0, pos));
                partial.erase(0, pos + 1);
                cv_.notify_all();
            }
        }
        std::lock_guard lock(m_);
        // Set under the lock, so a waiter cannot miss it between testing its condition and going
        // to sleep.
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

// A private temporary folder, removed with everything in it.
class TempDir {
public:
    TempDir() {
        std::string t = (std::filesystem::temp_directory_path() / "varnel-e2e-XXXXXX").string();
        // mkdtemp overwrites the six X characters in place, so the name is taken from `t` only
        // afterwards.
        if (!mkdtemp(t.data())) throw std::runtime_error("mkdtemp");
        path_ = t;
    }
    ~TempDir() {
        std::error_code ec;
        // The error_code form reports a failure without throwing, as a destructor must not throw.
        std::filesystem::remove_all(path_, ec);
    }
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

// A self-signed certificate and key made by the openssl CLI.
inline void make_certificate(const std::filesystem::path& dir) {
    // The shell runs this, so the quotes let the folder name contain spaces. -nodes leaves the key
    // unencrypted, and no passphrase is asked for.
    std::string cmd = "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2 "
                      "-subj /CN=localhost -keyout '" + (dir / "key.pem").string() + "' -out '" +
                      (dir / "cert.pem").string() + "' >/dev/null 2>&1";
    if (std::system(cmd.c_str()) != 0) throw std::runtime_error("openssl req failed");
}

// The scripted server. Its events are JSON lines; `event(name)` finds the
// next one of that kind.
class Server : public Proc {
public:
    explicit Server(const std::filesystem::path& certs, bool tls = true)
        : Proc(argv(certs, tls)) {
        // This line is also the sign that the server is up. When it does not come, the throw still
        // runs the destructor of the finished Proc base, which kills the child.
        auto line = next_prefix("{\"ev\": \"port\"");
        if (!line) throw std::runtime_error("the scripted server did not start");
        auto v = json::parse(*line);
        port_ = v.as_object().find("port")->as_uint();
        // pin_ stays empty when the event has no pin or one that is not a string.
        if (auto* p = v.as_object().find("pin"); p && p->is_string()) pin_ = p->as_string();
    }
    // `tls` only picks the scheme here, so it has to match the value given to the constructor.
    std::string url(bool tls = true) const {
        return std::string(tls ? "wss" : "ws") + "://127.0.0.1:" + std::to_string(port_) + "/";
    }
    const std::string& pin() const { return pin_; }

    std::optional<json::Value> event(const std::string& kind, std::chrono::milliseconds limit = 20s) {
        // Compares raw text, so the script must write "ev" first and with exactly this spacing.
        // The closing quote keeps "port" from matching a longer name that starts the same.
        auto line = next([&](const std::string& l) { return l.find("{\"ev\": \"" + kind + "\"") == 0; }, limit);
        if (!line) return std::nullopt;
        return json::parse(*line);
    }
    // The next frame the device sent on `plane`.
    std::optional<json::Value> frame(int plane, std::chrono::milliseconds limit = 20s) {
        // The trailing comma keeps plane 1 from matching plane 12.
        std::string head = "{\"ev\": \"frame\", \"plane\": " + std::to_string(plane) + ",";
        auto line = next([&](const std::string& l) { return l.rfind(head, 0) == 0; }, limit);
        if (!line) return std::nullopt;
        return json::parse(*line);
    }
    void command(const std::string& json_line) { send(json_line); }

private:
    // Static because it runs to build the arguments of the Proc base, before any member of Server
    // exists.
    static std::vector<std::string> argv(const std::filesystem::path& certs, bool tls) {
        // -u turns off output buffering; Python would otherwise hold lines back when writing to a
        // pipe, and the constructor could wait in vain for the port. -B keeps it from writing
        // bytecode files into the source tree.
        std::vector<std::string> a{"/usr/bin/python3", "-u", "-B",
                                   std::string(VARNEL_SOURCE_DIR) + "/core/tests/peers/device_server.py"};
        if (tls) {
            a.push_back("--cert");
            a.push_back((certs / "cert.pem").string());
            a.push_back("--key");
            a.push_back((certs / "key.pem").string());
        }
        return a;
    }
    uint64_t port_ = 0;
    std::string pin_;
};

// A value that is not an object gives null instead of an error, so a test can probe any value.
inline const json::Value* member(const json::Value& v, std::string_view key) {
    return v.is_object() ? v.as_object().find(key) : nullptr;
}

}  // namespace varnel::e2e
