// The MCP client under its real limits: the 30 s start and the 10 s cycle.
#include <gtest/gtest.h>
#include <signal.h>

#include "core/mcp/window_control.hpp"
#include "core/mcp/server_start.hpp"
#include "testing/mcp_test_bed.hpp"

using namespace varnel;
using namespace varnel::core;
using namespace varnel::test;
using Clock = std::chrono::steady_clock;

TEST(McpRealtime, AServerThatNeverAnswersFailsAfterThirtySeconds) {
    Bed bed(McpLimits{});
    auto begin = Clock::now();
    EXPECT_EQ(bed.failure(launch_mcp_server(ServerConfig{"x", "cat >/dev/null", std::nullopt, {}}, McpLimits{})),
              "x did not start in 30 s");
    EXPECT_GE(Clock::now() - begin, std::chrono::seconds(30));
}

TEST(McpRealtime, AKilledServerIsBackWithinOneCycle) {
    Bed bed(McpLimits{});
    bed.run(set_mcp(bed.reg, {ServerConfig{"s", scripted(), std::nullopt, {}}}));
    ASSERT_TRUE(bed.wait_status([&](const json::Value&) { return bed.state_of("s") == "ready"; }));
    auto group_of_s = [&] {
        return bed.run([&]() -> boost::asio::awaitable<pid_t> {
            auto g = co_await bed.reg.connections_m.lock();
            auto it = bed.reg.connections.find("s");
            co_return it == bed.reg.connections.end() ? 0 : it->second->stdio->child.pid();
        }());
    };
    pid_t group = group_of_s();
    ::kill(-group, SIGKILL);
    auto killed = Clock::now();
    // The loop's first cycle comes 10 s after it started: the end is seen and
    // the server started again within one cycle.
    ASSERT_TRUE(bed.wait_status(
        [&](const json::Value&) {
            pid_t now = group_of_s();
            return now != 0 && now != group && bed.state_of("s") == "ready";
        },
        std::chrono::seconds(25)));
    EXPECT_LT(Clock::now() - killed, std::chrono::seconds(12));
    std::lock_guard lk(bed.reg.states_m);
    EXPECT_EQ(bed.reg.states.at("s").failures, 0u);
}
