// The connection's real durations: keep-alive 15 s, idle limit 45 s, probe window 6 s.
#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>

#include "protocol/mux.hpp"
#include "protocol/tests/mux_fixture.hpp"

using namespace varnel::protocol;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using varnel::test::run_until_done;

namespace {

struct Realtime : varnel::test::MuxPeerTest {
    Mux connect() { return connect_with({}); }

    // Seconds until the control plane ends.
    double seconds_until_closed(Mux& mux) {
        auto start = Clock::now();
        auto r = run_until_done<std::optional<std::string>>(ioc, mux.control_rx->pop(), 120s);
        EXPECT_EQ(r, std::nullopt);
        return std::chrono::duration<double>(Clock::now() - start).count();
    }
};

TEST_F(Realtime, FirstKeepAlivePingLeavesAfterFifteenSeconds) {
    auto start = Clock::now();
    Mux mux = connect();
    ASSERT_TRUE(wait_peer_line([](const std::string& l) { return l == "ping "; }, 30s - (Clock::now() - start)));
    EXPECT_GE(Clock::now() - start, 15s);
}

TEST_F(Realtime, SilentPeerIsGivenUpAfterFortyFiveSeconds) {
    Mux mux = connect();
    peer.stop();
    double s = seconds_until_closed(mux);
    peer.resume();
    EXPECT_GE(s, 44.9);
    EXPECT_LT(s, 60);
}

TEST_F(Realtime, ProbeGivesASilentPeerSixSeconds) {
    Mux mux = connect();
    peer.stop();
    mux_probe(mux);
    double s = seconds_until_closed(mux);
    peer.resume();
    EXPECT_GE(s, 5.9);
    EXPECT_LT(s, 20);
}

}  // namespace
