#pragma once
// Support for the benchmarks that run the real window: an Xvfb server of
// their own, a fresh HOME per run, and the benchmark's own binary started
// again as the program under measure ("--child ..."), whose lines on
// standard output are the figures.
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

namespace varnel::bench {

inline int64_t monotonic_ns() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
}

// The resident memory of this process and of its children (the web
// processes), in KiB.
inline long rss_kib(pid_t pid) {
    FILE* f = std::fopen(("/proc/" + std::to_string(pid) + "/status").c_str(), "r");
    if (!f) return 0;
    char line[256];
    long kib = 0;
    while (std::fgets(line, sizeof line, f)) {
        if (std::sscanf(line, "VmRSS: %ld kB", &kib) == 1) break;
    }
    std::fclose(f);
    return kib;
}

// Every descendant of `root` (the web and network processes, and the
// sandbox's helpers between).
inline long descendants_rss_kib(pid_t root) {
    std::vector<std::pair<int, int>> parent_of;
    for (const auto& e : std::filesystem::directory_iterator("/proc")) {
        std::string name = e.path().filename();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        FILE* f = std::fopen((e.path() / "stat").c_str(), "r");
        if (!f) continue;
        int pid = 0, ppid = 0;
        char comm[256];
        char state;
        bool ok = std::fscanf(f, "%d (%255[^)]) %c %d", &pid, comm, &state, &ppid) == 4;
        std::fclose(f);
        if (ok) parent_of.emplace_back(pid, ppid);
    }
    std::vector<int> found = {root};
    long total = 0;
    for (size_t i = 0; i < found.size(); ++i) {
        for (const auto& [pid, ppid] : parent_of) {
            if (ppid == found[i]) {
                found.push_back(pid);
                total += rss_kib(pid);
            }
        }
    }
    return total;
}

// An Xvfb display for the benchmark's lifetime.
class Display {
public:
    Display() {
        int fds[2];
        if (pipe(fds) != 0) throw std::runtime_error("pipe");
        pid_ = fork();
        if (pid_ == 0) {
            setpgid(0, 0);
            dup2(fds[1], 3);
            int null = open("/dev/null", O_RDWR);
            dup2(null, 1);
            dup2(null, 2);
            execlp("Xvfb", "Xvfb", "-displayfd", "3", "-screen", "0", "1600x1000x24", "-nolisten", "tcp", nullptr);
            _exit(127);
        }
        close(fds[1]);
        char buf[32] = {};
        ssize_t n = read(fds[0], buf, sizeof buf - 1);
        close(fds[0]);
        if (n <= 0) throw std::runtime_error("Xvfb did not start");
        name_ = ":" + std::string(buf, static_cast<size_t>(n));
        while (!name_.empty() && (name_.back() == '\n' || name_.back() == ' ')) name_.pop_back();
    }
    ~Display() {
        kill(-pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
    const std::string& name() const { return name_; }

private:
    pid_t pid_ = -1;
    std::string name_;
};

// Runs `self --child args...` on `display` in a fresh HOME with `env`
// added, and answers its standard output. The child and whatever it started
// are killed after `limit`.
inline std::string run_child(const std::string& self, const std::vector<std::string>& args, const Display& display,
                             const std::vector<std::pair<std::string, std::string>>& env,
                             std::chrono::seconds limit = std::chrono::seconds(120)) {
    char home_template[] = "/tmp/varnel-bench-XXXXXX";
    std::string home = mkdtemp(home_template);
    int out[2];
    if (pipe(out) != 0) throw std::runtime_error("pipe");
    int64_t t0 = monotonic_ns();
    pid_t pid = fork();
    if (pid == 0) {
        setpgid(0, 0);
        dup2(out[1], 1);
        close(out[0]);
        setenv("DISPLAY", display.name().c_str(), 1);
        unsetenv("WAYLAND_DISPLAY");
        setenv("HOME", home.c_str(), 1);
        setenv("XDG_CONFIG_HOME", (home + "/.config").c_str(), 1);
        setenv("XDG_DATA_HOME", (home + "/.local/share").c_str(), 1);
        setenv("XDG_CACHE_HOME", (home + "/.cache").c_str(), 1);
        // No session bus: the program runs as its own instance.
        setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + home + "/no-bus").c_str(), 1);
        for (const auto& [k, v] : env) setenv(k.c_str(), v.c_str(), 1);
        std::vector<std::string> all = {self, "--child", std::to_string(t0)};
        all.insert(all.end(), args.begin(), args.end());
        std::vector<char*> argv;
        for (auto& a : all) argv.push_back(a.data());
        argv.push_back(nullptr);
        execv(self.c_str(), argv.data());
        _exit(127);
    }
    close(out[1]);
    std::string text;
    char buf[4096];
    auto deadline = std::chrono::steady_clock::now() + limit;
    fcntl(out[0], F_SETFL, O_NONBLOCK);
    for (;;) {
        ssize_t n = read(out[0], buf, sizeof buf);
        if (n > 0) {
            text.append(buf, static_cast<size_t>(n));
            continue;
        }
        if (n == 0) break;
        if (std::chrono::steady_clock::now() > deadline) {
            text += "timed out\n";
            break;
        }
        usleep(20'000);
    }
    close(out[0]);
    kill(-pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    std::filesystem::remove_all(home);
    return text;
}

}  // namespace varnel::bench
