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

    // Seconds from `start` until the control plane ends.
    double seconds_until_closed(Mux& mux, Clock::time_point start) {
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

// The peer's last data arrives between `before` and `after`, so the idle limit
// ends the connection no sooner than 45 s after `before`; the upper bound is
// counted from `after`, when the peer is surely silent.
TEST_F(Realtime, SilentPeerIsGivenUpAfterFortyFiveSeconds) {
    auto before = Clock::now();
    Mux mux = connect();
    peer.stop();
    auto after = Clock::now();
    double from_before = seconds_until_closed(mux, before);
    double from_after = from_before - std::chrono::duration<double>(after - before).count();
    peer.resume();
    EXPECT_GE(from_before, 44.9);
    EXPECT_LT(from_after, 60);
}

TEST_F(Realtime, ProbeGivesASilentPeerSixSeconds) {
    Mux mux = connect();
    peer.stop();
    auto before = Clock::now();
    mux_probe(mux);
    auto after = Clock::now();
    double from_before = seconds_until_closed(mux, before);
    double from_after = from_before - std::chrono::duration<double>(after - before).count();
    peer.resume();
    EXPECT_GE(from_before, 5.9);
    EXPECT_LT(from_after, 20);
}

}  // namespace
