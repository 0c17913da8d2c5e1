#pragma once
// Support for the browser tests: a runtime of a few threads (the browser's
// connection lives on it, as in the application), and a private environment
// for a real Chromium: its own Xvfb, its own data folder (so its own profile)
// and a VARNEL_BROWSER wrapper that adds --no-sandbox (tests run as root) and
// records the arguments it was given.
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/use_future.hpp>
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "core/browser/browser.hpp"
#include "core/browser/browser_launch.hpp"
#include "testing/test_io.hpp"
#include "testing/tool_test_util.hpp"
#include "testing/virtual_screen.hpp"
#include "protocol/error.hpp"

namespace varnel::test {

class TestRuntime {
public:
    TestRuntime() : guard_(boost::asio::make_work_guard(io_)) {
        for (int i = 0; i < 3; ++i) threads_.emplace_back([this] { io_.run(); });
    }
    ~TestRuntime() {
        // The browser's connection and child live on this runtime.
        core::shutdown_browser();
        guard_.reset();
        io_.stop();
        for (auto& t : threads_) t.join();
    }
    TestRuntime(const TestRuntime&) = delete;
    TestRuntime& operator=(const TestRuntime&) = delete;

    boost::asio::io_context& io() { return io_; }

    template <class T>
    std::future<T> start(boost::asio::awaitable<T> aw) {
        return boost::asio::co_spawn(io_, std::move(aw), boost::asio::use_future);
    }
    // The result, or the exception; a hang past `limit` fails the test run.
    template <class T>
    T run(boost::asio::awaitable<T> aw, std::chrono::seconds limit = std::chrono::seconds(120)) {
        auto f = start(std::move(aw));
        if (f.wait_for(limit) != std::future_status::ready) throw std::runtime_error("the call did not finish");
        return f.get();
    }
    // The failure's outermost text, or "" on success.
    template <class T>
    std::string error_of(boost::asio::awaitable<T> aw) {
        try {
            run(std::move(aw));
        } catch (const Error& e) {
            return e.message();
        }
        return "";
    }

private:
    TestIo io_;
    boost::asio::executor_work_guard<boost::asio::io_context::executor_type> guard_;
    std::vector<std::thread> threads_;
};

// Sets an environment variable for the life of this object.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const std::string& value) : name_(name) {
        if (const char* old = std::getenv(name)) old_ = old;
        ::setenv(name, value.c_str(), 1);
    }
    ~ScopedEnv() {
        if (old_) ::setenv(name_, old_->c_str(), 1);
        else ::unsetenv(name_);
    }
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    const char* name_;
    std::optional<std::string> old_;
};

inline std::string chromium_wrapper(const std::filesystem::path& args_file) {
    return "#!/bin/sh\nprintf '%s\\n' \"$@\" > '" + args_file.string() +
           "'\nexec /usr/bin/chromium --no-sandbox \"$@\" >/dev/null 2>&1\n";
}

// A private screen, data folder and browser wrapper for one test. Declare it
// before the TestRuntime so the browser is shut down before its screen goes.
class BrowserEnv {
public:
    BrowserEnv()
        : screen_(1280, 1024), data_(dir_ / "data"), wrapper_(dir_ / "browser.sh"), args_(dir_ / "args.txt"),
          xdg_("XDG_DATA_HOME", data_.string()), browser_("VARNEL_BROWSER", wrapper_.string()) {
        std::filesystem::create_directories(data_);
        set_wrapper(chromium_wrapper(args_));
        core::forget_browser_failure();
        core::set_browser_clock(nullptr);
        core::set_browser_start_limit(std::chrono::minutes(3));
    }
    ~BrowserEnv() {
        core::forget_browser_failure();
        core::set_browser_clock(nullptr);
        core::set_browser_start_limit(std::nullopt);
    }

    // Replaces the VARNEL_BROWSER script.
    void set_wrapper(const std::string& script) {
        put_file(wrapper_, script);
        ::chmod(wrapper_.c_str(), 0755);
    }
    std::filesystem::path profile() const { return data_ / "varnel" / "browser"; }
    const std::filesystem::path& wrapper() const { return wrapper_; }
    // The arguments the wrapper was last started with, one a line.
    std::string last_arguments() const { return file_bytes(args_); }
    const std::filesystem::path& dir() const { return dir_.path; }

private:
    TempDir dir_;
    VirtualScreen screen_;
    std::filesystem::path data_, wrapper_, args_;
    ScopedEnv xdg_, browser_;
};

// The live processes whose command line names `needle`, as `ps` lists them.
inline std::string processes_naming(const std::string& needle) {
    return command_output("ps -eo pid=,stat=,args= | awk '$2 !~ /^Z/' | grep -F -- '" + needle +
                          "' | grep -v -e grep -e awk");
}

}  // namespace varnel::test
