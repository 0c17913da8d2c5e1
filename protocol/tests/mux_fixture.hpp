#pragma once
// A connection test against a fresh WebSocket peer (ws_peer.py): the
// io_context the connection runs on, and running it while a test waits.
#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <chrono>
#include <functional>
#include <string>

#include "protocol/mux.hpp"
#include "testing/test_peer.hpp"

namespace varnel::test {

inline boost::asio::awaitable<void> sleep_for(std::chrono::steady_clock::duration d) {
    boost::asio::steady_timer t(co_await boost::asio::this_coro::executor);
    t.expires_after(d);
    co_await t.async_wait(boost::asio::use_awaitable);
}

struct MuxPeerTest : ::testing::Test {
    boost::asio::io_context ioc;
    WsPeer peer;

    protocol::Mux connect_with(protocol::MuxTimings t) {
        return run_until_done<protocol::Mux>(ioc, protocol::connect_mux(peer.url(), nullptr, std::chrono::seconds(10), t));
    }
    // Lets the connection's tasks run for `d`.
    void pump(std::chrono::steady_clock::duration d) { run_until_done(ioc, sleep_for(d)); }
    // Waits for a peer line for which `pred` holds while the connection's tasks keep running.
    bool wait_peer_line(const std::function<bool(const std::string&)>& pred, std::chrono::steady_clock::duration limit) {
        auto end = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < end) {
            for (auto& l : peer.lines())
                if (pred(l)) return true;
            pump(std::chrono::milliseconds(20));
        }
        return false;
    }
};

}  // namespace varnel::test
