// The device against the scripted server over real protocol durations: a
// server that stops answering is given up after the probe window, and
// consecutive failures wait 1, 2 and 4 seconds.
#include <gtest/gtest.h>

#include "testing/e2e_harness.hpp"

namespace varnel::test {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

class SessionRealtime : public ::testing::Test {
protected:
    void SetUp() override {
        make_certificate(dir.path);
        fs::create_directories(dir.path / "root");
    }
    std::unique_ptr<Proc> start_runner(Server& server) {
        return std::make_unique<Proc>(
            std::vector<std::string>{std::string(VARNEL_BIN_DIR) + "/device-runner", server.url(), "",
                                     (dir.path / "root").string()},
            std::map<std::string, std::string>{{"VARNEL_KEY_FILE", (dir.path / "device.key").string()},
                                               {"VARNEL_CERT_SHA256", server.pin()}});
    }
    TempDir dir;
};

TEST_F(SessionRealtime, ServerThatStopsAnsweringIsGivenUpAfterAProbe) {
    Server server(dir.path);
    auto runner = start_runner(server);
    ASSERT_TRUE(runner->next_prefix("status:online"));
    server.command(R"({"do":"freeze"})");
    ASSERT_TRUE(server.event("frozen"));  // a probe sent earlier could still be answered
    runner->send("wake");  // the network is back: test the link now
    auto start = Clock::now();
    auto line = runner->next_prefix("status:", std::chrono::seconds(20));
    auto waited = Clock::now() - start;
    EXPECT_EQ(line.value_or(""), "status:offline|session ended (served 0); reconnecting");
    EXPECT_LT(waited, std::chrono::seconds(10)) << "the probe window, not the idle limit, ended it";
    runner->send("stop");
    EXPECT_EQ(runner->wait_exit(), 0);
}

TEST_F(SessionRealtime, FailuresBackOffOneTwoFourSeconds) {
    Server server(dir.path);
    server.command(R"({"do":"login","mode":"refuse"})");
    auto runner = start_runner(server);
    // Each wait runs from a failure's status line to the next attempt's: what
    // a connection costs on a busy machine stays out of it.
    std::vector<Clock::time_point> failed, retried;
    for (int i = 0; i < 4; ++i) {
        ASSERT_TRUE(server.event("hello", std::chrono::seconds(60)));
        ASSERT_TRUE(runner->next_prefix("status:error|", std::chrono::seconds(60)));
        failed.push_back(Clock::now());
        if (i == 3) break;
        ASSERT_TRUE(runner->next_prefix("status:connecting", std::chrono::seconds(60)));
        retried.push_back(Clock::now());
    }
    const double want[] = {1, 2, 4};
    for (int i = 0; i < 3; ++i) {
        double gap = std::chrono::duration<double>(retried[i] - failed[i]).count();
        EXPECT_GT(gap, want[i] - 0.3) << "attempt " << i;
        EXPECT_LT(gap, want[i] + 1.0) << "attempt " << i;
    }
    // A wake cuts the 8-second wait short.
    auto woke = Clock::now();
    runner->send("wake");
    ASSERT_TRUE(runner->next_prefix("status:connecting", std::chrono::seconds(60)));
    EXPECT_LT(Clock::now() - woke, std::chrono::seconds(3));
    ASSERT_TRUE(server.event("hello", std::chrono::seconds(60)));
    runner->send("stop");
    EXPECT_EQ(runner->wait_exit(), 0);
}

}  // namespace
}  // namespace varnel::test
