// mcp/list and mcp/call through the router, on the process-wide registry with
// the product's own limits, with scripted servers.
#include <gtest/gtest.h>

#include "core/mcp/window_control.hpp"
#include "testing/mcp_test_bed.hpp"
#include "core/session/consent.hpp"
#include "core/session/router.hpp"
#include "testing/tool_test_util.hpp"

using namespace varnel;
using namespace varnel::core;
using namespace varnel::test;

namespace {

ServerConfig scripted_server(const std::string& name, const std::string& options = "") {
    return ServerConfig{name, scripted(options), std::nullopt, {}};
}

struct RouterMcp : ::testing::Test {
    varnel::test::TempDir device_root;
    DeviceContext ctx{device_root.path, new_consent_state(ConsentMode::Off)};
    // A bed for its runtime; the router works on the process-wide registry.
    Bed bed;
    McpRegistry& reg = mcp_registry();

    void TearDown() override {
        // Every server of the test ends with its connection.
        bed.run(set_mcp(reg, std::vector<ServerConfig>{}));
    }
    json::Value call(const std::string& method, const std::string& params) {
        return bed.run(route_rpc(ctx, method, json::parse(params)));
    }
    bool wait_state(const std::string& name, const std::string& state) {
        auto end = std::chrono::steady_clock::now() + 20s;
        while (std::chrono::steady_clock::now() < end) {
            json::Value rows = reg.mcp_status();
            for (const auto& row : rows.as_array())
                if (row.get("name")->as_string() == name && row.get("state")->as_string() == state) return true;
            std::this_thread::sleep_for(20ms);
        }
        return false;
    }
};

std::vector<std::string> offered(const json::Value& list) {
    std::vector<std::string> out;
    for (const auto& t : list.get("tools")->as_array()) out.push_back(t.get("name")->as_string());
    return out;
}

}  // namespace

TEST_F(RouterMcp, ListWaitsForStartsAndBoundsSlowListings) {
    bed.run(set_mcp(reg, std::vector<ServerConfig>{scripted_server("slow", "--list-delay-ms 4000"),
                                                   scripted_server("mute", "--init silent"),
                                                   scripted_server("quick")}));
    ASSERT_TRUE(wait_state("slow", "ready"));
    ASSERT_TRUE(wait_state("quick", "ready"));
    // "mute" stays connecting: the list waits its 3 s for it, then offers the
    // others; the slow listing is given up after 2 s and its last tools stand.
    auto list = call("mcp/list", "{}");
    EXPECT_EQ(offered(list), (std::vector<std::string>{"slow__echo", "quick__echo"}));
    EXPECT_EQ(json::to_string(*list.get("errors")), "[]");
}

TEST_F(RouterMcp, CallStartsAStoppedServer) {
    // Listed but never started: the call starts it.
    reg.replace_configured({scripted_server("files")});
    auto result = call("mcp/call", R"({"name":"files__echo","arguments":{"message":"hi"}})");
    EXPECT_EQ(json::to_string(result), R"({"content":[{"text":"hi","type":"text"}]})");
    EXPECT_TRUE(wait_state("files", "ready"));
}

TEST_F(RouterMcp, ACancelledCallLeavesTheStartToRecordItsOutcome) {
    reg.replace_configured({scripted_server("late", "--init-delay-ms 1000")});
    // The router turns the cancellation into its own outcome or passes it on; either way the start goes on.
    bed.run_and_cancel(route_rpc(ctx, "mcp/call", json::parse(R"({"name":"late__echo"})")), 200ms);
    EXPECT_TRUE(wait_state("late", "ready"));
}
