#pragma once
// Test helpers: the WebSocket peer as a child process, and running a
// coroutine on an io_context.
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <chrono>
#include <exception>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "testing/child_process.hpp"

namespace varnel::test {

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
        ioc.restart();
        ioc.run_one_for(std::chrono::milliseconds(50));
    }
    if (!done) throw std::runtime_error("coroutine did not finish in time");
    if (error) std::rethrow_exception(error);
    return std::move(*result);
}

inline void run_until_done(boost::asio::io_context& ioc, boost::asio::awaitable<void> aw,
                           std::chrono::milliseconds limit = std::chrono::seconds(60)) {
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
        std::vector<std::string> argv{"/usr/bin/python3", "-u", peer_script()};
        for (auto& e : extra) argv.push_back(std::move(e));
        return argv;
    }
    int port_ = 0;
};

}  // namespace varnel::test
