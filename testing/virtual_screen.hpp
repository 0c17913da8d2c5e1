/*
 * Starts an Xvfb child and blocks in the constructor until the server reports its display number,
 * then points DISPLAY at it. The destructor stops the child and puts the earlier DISPLAY back.
 * DISPLAY is shared by the whole process, so overlapping instances must be destroyed in reverse
 * order of creation.
 */
#pragma once
// A private X server (Xvfb) for tests that need a screen: the screen tool,
// the browser. DISPLAY points at it while it lives.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

extern char** environ;

namespace varnel::test {

// A private Xvfb of w x h pixels at 24 bits.
class VirtualScreen {
public:
    VirtualScreen(int w, int h) {
        int fds[2];
        if (::pipe(fds) != 0) throw std::runtime_error("pipe");
        // Xvfb picks a free display and writes its number to this descriptor, which the child
        // inherits under the same value.
        std::string fd_text = std::to_string(fds[1]);
        std::string geometry = std::to_string(w) + "x" + std::to_string(h) + "x24";
        std::vector<std::string> args = {"Xvfb", "-displayfd", fd_text, "-screen", "0", geometry, "-nolisten", "tcp", "-noreset"};
        std::vector<char*> argv;
        // The pointers refer into args, so args must stay unchanged until the spawn.
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_addclose(&fa, fds[0]);
        posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
        int rc = posix_spawnp(&pid_, "Xvfb", &fa, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&fa);
        ::close(fds[1]);
        // posix_spawnp returns the error code itself, so strerror takes rc, not errno.
        if (rc != 0) {
            ::close(fds[0]);
            throw std::runtime_error("cannot start Xvfb: " + std::string(strerror(rc)));
        }
        // Reading "99\n" gives the name ":99". With the parent's write end closed, an early Xvfb
        // exit ends the loop too.
        std::string number;
        char c;
        while (::read(fds[0], &c, 1) == 1 && c != '\n') number += c;
        ::close(fds[0]);
        if (number.empty()) throw std::runtime_error("Xvfb gave no display number");
        const char* old = std::getenv("DISPLAY");
        if (old) old_display_ = old;
        had_display_ = old != nullptr;
        name_ = ":" + number;
        ::setenv("DISPLAY", name_.c_str(), 1);
    }
    ~VirtualScreen() {
        ::kill(pid_, SIGTERM);
        // Waiting reaps the child, so no zombie remains.
        int st;
        ::waitpid(pid_, &st, 0);
        if (had_display_) ::setenv("DISPLAY", old_display_.c_str(), 1);
        else ::unsetenv("DISPLAY");
    }
    const std::string& name() const { return name_; }

private:
    pid_t pid_ = -1;
    std::string name_, old_display_;
    // Tells an unset DISPLAY from an empty one.
    bool had_display_ = false;
};

}  // namespace varnel::test
