#pragma once
// A registry with its own runtime for one test: two threads run the
// io_context for the whole test, so detached starts, readers and the
// supervision loop keep going between the test's own calls.
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/use_future.hpp>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <future>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/mcp/registry.hpp"
#include "testing/test_io.hpp"
#include "protocol/error.hpp"

namespace varnel::test {

using namespace std::chrono_literals;

// Limits that let time-outs and cycles pass in a test's time.
inline core::McpLimits quick_limits() {
    core::McpLimits l;
    l.request = 10s;
    l.start = 10s;  // loaded machines start node slowly
    l.cycle = 300ms;
    l.retry_unit = 10ms;  // 30 "seconds" = 300 ms
    l.connecting_wait = 1500ms;
    l.listing = 1s;
    return l;
}

inline std::string source(const std::string& rel) { return std::string(VARNEL_SOURCE_DIR) + "/" + rel; }
inline std::string node_module(const std::string& rel) { return source("node_modules/" + rel); }
// The scripted peer's command line, quoted for /bin/sh. The shell stays as
// its parent (and keeps its output pipes open) unless `exec` is set.
inline std::string scripted(const std::string& options = "", bool exec = false) {
    // Debian's interpreter: a version manager's shim costs seconds per start.
    return std::string(exec ? "exec " : "") + "/usr/bin/python3 '" + source("core/mcp/tests/peers/scripted_server.py") + "' " + options;
}
inline std::string everything_stdio() {
    return "node '" + node_module("@modelcontextprotocol/server-everything/dist/index.js") + "' stdio";
}

// Live (not zombie) processes read straight from /proc: those of process
// group `pgid` (when pgid > 0) or those whose command line holds `marker`.
inline int count_live(pid_t pgid, const std::string& marker = "") {
    int n = 0;
    for (const auto& e : std::filesystem::directory_iterator("/proc")) {
        const std::string name = e.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        std::ifstream stat(e.path() / "stat");
        std::string line;
        if (!std::getline(stat, line)) continue;
        auto close = line.rfind(')');
        if (close == std::string::npos) continue;
        std::istringstream rest(line.substr(close + 2));
        char state = 0;
        long ppid = 0, group = 0;
        rest >> state >> ppid >> group;
        if (state == 'Z') continue;
        if (pgid > 0 && group != pgid) continue;
        if (!marker.empty()) {
            std::string args;
            try {
                std::ifstream cmd(e.path() / "cmdline", std::ios::binary);
                args.assign(std::istreambuf_iterator<char>(cmd), std::istreambuf_iterator<char>());
            } catch (const std::exception&) {
                continue;  // it ended while we read
            }
            if (args.find(marker) == std::string::npos) continue;
        }
        ++n;
    }
    return n;
}

// Waits up to 5 s for the count to reach zero.
inline bool all_gone(pid_t pgid, const std::string& marker = "") {
    for (int i = 0; i < 250; ++i) {
        if (count_live(pgid, marker) == 0) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

class Bed {
public:
    explicit Bed(core::McpLimits limits = quick_limits()) : reg(limits), guard_(io_.get_executor()) {
        for (int i = 0; i < 2; ++i) threads_.emplace_back([this] { io_.run(); });
    }
    ~Bed() {
        io_.stop();
        for (auto& t : threads_) t.join();
        // Connections first, while their io_context still stands; the tasks'
        // frames go with the io_context, before the registry they refer to.
        reg.connections.clear();
    }

    boost::asio::io_context::executor_type executor() { return io_.get_executor(); }

    template <class T>
    T run(boost::asio::awaitable<T> a) {
        return boost::asio::co_spawn(io_, std::move(a), boost::asio::use_future).get();
    }

    // Starts `a`, cancels it after `after`, and answers whether it ended with
    // an exception. The task and its cancellation share one strand.
    template <class T>
    bool run_and_cancel(boost::asio::awaitable<T> a, std::chrono::milliseconds after) {
        auto strand = boost::asio::make_strand(io_);
        boost::asio::cancellation_signal signal;
        std::promise<bool> done;
        boost::asio::co_spawn(strand, std::move(a),
                              boost::asio::bind_cancellation_slot(signal.slot(), [&](std::exception_ptr e, auto&&...) {
                                  done.set_value(e != nullptr);
                              }));
        boost::asio::steady_timer timer(strand, after);
        timer.async_wait([&](auto) { signal.emit(boost::asio::cancellation_type::terminal); });
        return done.get_future().get();
    }

    // The text of the failure of `a`, or "no failure".
    template <class T>
    std::string failure(boost::asio::awaitable<T> a) {
        try {
            run(std::move(a));
            return "no failure";
        } catch (const std::exception& e) {
            return e.what();
        }
    }

    // Waits until `pred` holds for the status rows, up to `limit`.
    bool wait_status(const std::function<bool(const json::Value&)>& pred, std::chrono::milliseconds limit = 15s) {
        auto end = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < end) {
            if (pred(reg.mcp_status())) return true;
            std::this_thread::sleep_for(20ms);
        }
        return pred(reg.mcp_status());
    }

    // The state of one server's row, "" when it has none.
    std::string state_of(const std::string& name) {
        json::Value rows = reg.mcp_status();
        for (const auto& row : rows.as_array())
            if (row.get("name")->as_string() == name) return row.get("state")->as_string();
        return "";
    }

    core::McpRegistry reg;

private:
    test::TestIo io_;
    boost::asio::executor_work_guard<boost::asio::io_context::executor_type> guard_;
    std::vector<std::thread> threads_;
};

}  // namespace varnel::test
