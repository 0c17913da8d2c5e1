// The start and the JSON-RPC exchange over a child's standard streams,
// against scripted peers (sh and python3) and their failure shapes.
#include <gtest/gtest.h>
#include <signal.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>

#include "core/mcp/connection.hpp"
#include "core/mcp/server_start.hpp"
#include "testing/mcp_test_bed.hpp"

using namespace varnel;
using namespace varnel::core;
using namespace varnel::test;
namespace asio = boost::asio;

namespace {

ServerConfig command_server(std::string command, std::map<std::string, std::string> env = {}) {
    return ServerConfig{"x", std::move(command), std::nullopt, std::move(env)};
}

json::Value call_params(const std::string& tool, json::Value args = json::Value::object()) {
    json::Object p;
    p.set("arguments", std::move(args));
    p.set("name", tool);
    return json::Value(std::move(p));
}

asio::awaitable<json::Value> call(std::shared_ptr<McpConnection> c, std::string tool,
                                  json::Value args = json::Value::object()) {
    co_return co_await mcp_request(std::move(c), "tools/call", call_params(tool, std::move(args)));
}

pid_t pid_of(const std::shared_ptr<McpConnection>& c) { return c->stdio->child.pid(); }

}  // namespace

TEST(McpStart, FailuresOfTheHandshakeCarryTheServersLastWords) {
    auto limits = quick_limits();
    limits.start = std::chrono::seconds(3);
    Bed bed(limits);
    struct Case {
        std::string command;
        std::vector<std::string> accepted;  // any of these
    };
    const std::vector<Case> cases = {
        // The peer reads our line first, so the write wins the race with its exit.
        {"read l; echo boom >&2; exit 3", {"x stopped\nboom"}},
        // Exits before reading: its end and our write race.
        {"echo early >&2; exit 3", {"x stopped\nearly", "Broken pipe\nearly"}},
        {"cat >/dev/null", {"x did not start in 3 s"}},
        {"no-such-program-here",
         {"x stopped\n/bin/sh: 1: no-such-program-here: not found", "Broken pipe\n/bin/sh: 1: no-such-program-here: not found"}},
        {scripted("--init error --stderr warming"), {"x: unsupported version\nwarming"}},
        {scripted("--init silent"), {"x did not start in 3 s"}},
    };
    for (const auto& c : cases) {
        std::string got = bed.failure(launch_mcp_server(command_server(c.command), bed.reg.limits()));
        bool ok = std::find(c.accepted.begin(), c.accepted.end(), got) != c.accepted.end();
        EXPECT_TRUE(ok) << c.command << " gave " << got;
    }
    EXPECT_EQ(bed.failure(launch_mcp_server(ServerConfig{"u", std::nullopt, "https://localhost:1", {}}, bed.reg.limits())),
              "only local MCP endpoints (http://127.0.0.1…, http://localhost…) are supported");
}

TEST(McpStart, ChildSeesOurEnvironmentWithTheConfiguredEntriesOnTop) {
    Bed bed;
    ::setenv("VARNEL_MCP_TEST_KEPT", "ours", 1);
    ::setenv("VARNEL_MCP_TEST_REPLACED", "ours", 1);
    // The server fails on purpose and says what it saw on its error stream.
    auto cfg = command_server(R"(echo "$VARNEL_MCP_TEST_KEPT $VARNEL_MCP_TEST_REPLACED $VARNEL_MCP_TEST_ADDED" >&2; read l; exit 1)",
                              {{"VARNEL_MCP_TEST_REPLACED", "theirs"}, {"VARNEL_MCP_TEST_ADDED", "new \"quoted\""}});
    EXPECT_EQ(bed.failure(launch_mcp_server(cfg, bed.reg.limits())), "x stopped\nours theirs new \"quoted\"");
    EXPECT_STREQ(::getenv("VARNEL_MCP_TEST_REPLACED"), "ours");
}

TEST(McpExchange, LinesIdsAndAnswerShapes) {
    Bed bed;
    auto launched = bed.run(launch_mcp_server(command_server(scripted()), bed.reg.limits()));
    auto c = launched.connection;
    // A tool whose name is not a text is listed too: the listing is kept as it came.
    EXPECT_EQ(json::to_string(json::Value(launched.tools)),
              R"([{"inputSchema":{"type":"object"},"name":"echo"},{"name":7}])");

    auto lines = bed.run(call(c, "lines")).get("lines")->as_array();
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[0].as_string(),
              R"({"id":1,"jsonrpc":"2.0","method":"initialize","params":{"capabilities":{},"clientInfo":{"name":"varnel-device","version":"1"},"protocolVersion":"2025-06-18"}})"
              "\n");
    EXPECT_EQ(lines[1].as_string(), "{\"jsonrpc\":\"2.0\",\"method\":\"notifications/initialized\"}\n");
    EXPECT_EQ(lines[2].as_string(), "{\"id\":2,\"jsonrpc\":\"2.0\",\"method\":\"tools/list\",\"params\":{}}\n");
    EXPECT_EQ(lines[3].as_string(),
              "{\"id\":3,\"jsonrpc\":\"2.0\",\"method\":\"tools/call\",\"params\":{\"arguments\":{},\"name\":\"lines\"}}\n");

    struct Case {
        const char* tool;
        const char* result;  // compact JSON, or the failure text
    };
    for (auto k : {Case{"error_message", "x: tool broke"},
                   Case{"error_object", R"(x: {"code":5,"data":{"a":2,"z":1}})"},
                   Case{"error_string", R"(x: "bad")"},
                   Case{"error_null", "x: null"},
                   Case{"no_result", "null"},
                   Case{"noise", R"({"right":true})"},
                   Case{"surrogate", "{\"text\":\"cut \xEF\xBF\xBD\"}"},
                   Case{"unknown", "x: unknown tool unknown"}}) {
        std::string got;
        try {
            got = json::to_string(bed.run(call(c, k.tool)));
        } catch (const Error& e) {
            got = e.what();
        }
        EXPECT_EQ(got, k.result) << k.tool;
    }
}

TEST(McpExchange, AnswersOutOfOrderReachTheirOwnRequests) {
    Bed bed;
    auto c = bed.run(launch_mcp_server(command_server(scripted()), bed.reg.limits())).connection;
    json::Object slow;
    slow.set("ms", 2000);
    json::Object msg;
    msg.set("message", "quick");
    auto a = asio::co_spawn(bed.executor(), call(c, "slow", json::Value(std::move(slow))), asio::use_future);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    auto b = asio::co_spawn(bed.executor(), call(c, "echo", json::Value(std::move(msg))), asio::use_future);
    EXPECT_EQ(json::to_string(b.get()), R"({"content":[{"text":"quick","type":"text"}]})");
    EXPECT_NE(a.wait_for(std::chrono::seconds(0)), std::future_status::ready);  // the slow one is still out
    EXPECT_EQ(json::to_string(a.get()), R"({"slow":true})");
}

TEST(McpExchange, EndsOfTheServersOutputStopEveryWaiter) {
    auto limits = quick_limits();
    limits.max_message = 1 << 20;
    Bed bed(limits);
    // Run by exec: a shell parent would keep the output open after the peer closed it.
    auto start = [&] { return bed.run(launch_mcp_server(command_server(scripted("", true)), limits)).connection; };

    // The last line needs no line feed when the output ends after it.
    auto c = start();
    EXPECT_EQ(json::to_string(bed.run(call(c, "last_without_newline"))), R"({"last":true})");

    // A bad line, an over-long line and a closed output each end the reader:
    // the request that waits fails at once, and so does every later one.
    json::Object too_long;
    too_long.set("bytes", (1 << 20) + 10);
    for (auto [tool, args] : {std::pair{"not_utf8", json::Value::object()}, std::pair{"long_line", json::Value(too_long)},
                              std::pair{"close_stdout", json::Value::object()}}) {
        c = start();
        EXPECT_EQ(bed.failure(call(c, tool, args)), "x stopped") << tool;
        EXPECT_EQ(bed.failure(call(c, "echo")), "x stopped") << tool;
        EXPECT_TRUE(bed.run(has_exited(*c))) << tool;
    }
}

TEST(McpExchange, AServerThatStopsReadingCannotHoldARequestOrTheConnection) {
    auto limits = quick_limits();
    limits.request = 2s;
    Bed bed(limits);
    auto c = bed.run(launch_mcp_server(command_server(scripted()), limits)).connection;
    EXPECT_FALSE(bed.run(has_exited(*c)));
    bed.run(call(c, "stop_reading"));
    // Far more than a pipe holds: the write cannot finish.
    json::Object big;
    big.set("message", std::string(4 << 20, 'x'));
    EXPECT_EQ(bed.failure(call(c, "echo", json::Value(std::move(big)))), "x did not answer tools/call in time");
    // The server now holds half a line: nothing more may be sent to it.
    EXPECT_EQ(bed.failure(call(c, "echo")), "x stopped");
    EXPECT_TRUE(bed.run(has_exited(*c)));
}

TEST(McpExchange, EndingAConnectionEndsTheServerAndItsChildren) {
    Bed bed;
    auto c = bed.run(launch_mcp_server(command_server(scripted()), bed.reg.limits())).connection;
    pid_t group = pid_of(c);
    ASSERT_GT(count_live(group), 0);
    c.reset();
    EXPECT_TRUE(all_gone(group));

    // Also after the shell itself was reaped: the server is the shell's child.
    c = bed.run(launch_mcp_server(command_server(scripted()), bed.reg.limits())).connection;
    group = pid_of(c);
    ::kill(group, SIGKILL);
    for (int i = 0; i < 100 && !bed.run(has_exited(*c)); ++i) std::this_thread::sleep_for(10ms);
    ASSERT_TRUE(c->stdio->child.exit_code().has_value());
    ASSERT_GT(count_live(group), 0);
    c.reset();
    EXPECT_TRUE(all_gone(group));
}
