// The registry, set_mcp, mcp_status, mcp_reconnect and the supervision loop,
// with scripted servers and short limits.
#include <gtest/gtest.h>
#include <signal.h>

#include <cstdio>

#include "core/mcp/window_control.hpp"
#include "core/mcp/server_supervisor.hpp"
#include "testing/mcp_test_bed.hpp"

using namespace varnel;
using namespace varnel::core;
using namespace varnel::test;
namespace asio = boost::asio;

namespace {

// The unset third field is the url: these servers are run as a command and spoken to over stdio.
ServerConfig server(std::string name, std::string command, std::map<std::string, std::string> env = {}) {
    return ServerConfig{std::move(name), std::move(command), std::nullopt, std::move(env)};
}

// Returns a copy made under the lock, so a test can look at it while the supervision loop goes on
// changing the original. An unknown name throws.
McpServerState state(McpRegistry& reg, const std::string& name) {
    std::lock_guard lk(reg.states_m);
    return reg.states.at(name);
}

// The connections are guarded by a lock that is awaited, so the lookup has to run as a coroutine
// on the bed. Gives null when there is no connection. The result shares ownership, so tests let go
// of it before they expect the server to be gone.
std::shared_ptr<McpConnection> connection(Bed& bed, const std::string& name) {
    return bed.run([&]() -> asio::awaitable<std::shared_ptr<McpConnection>> {
        auto g = co_await bed.reg.connections_m.lock();
        auto it = bed.reg.connections.find(name);
        co_return it == bed.reg.connections.end() ? nullptr : it->second;
    }());
}

}  // namespace

TEST(McpRegistry, StatusRowsAndBeginConnecting) {
    Bed bed;
    EXPECT_EQ(json::to_string(bed.reg.mcp_status()), "[]");
    auto a = server("a", "run a");
    // Replacing the list records the servers without starting them: the rows say "connecting" but
    // have no "since" yet, and the first begin_connecting still returns true.
    bed.reg.replace_configured({a, server("b", "run b")});
    EXPECT_EQ(json::to_string(bed.reg.mcp_status()),
              R"([{"name":"a","state":"connecting","tools":[]},{"name":"b","state":"connecting","tools":[]}])");

    EXPECT_TRUE(bed.reg.begin_connecting(a));
    uint64_t since = state(bed.reg, "a").since;
    EXPECT_FALSE(bed.reg.begin_connecting(a));  // an equal start is under way
    EXPECT_EQ(state(bed.reg, "a").since, since);
    {
        // The inner block releases the lock before the calls below, as state() takes the same one.
        std::lock_guard lk(bed.reg.states_m);
        auto& s = bed.reg.states.at("a");
        s.state = McpState::Failed;
        s.failures = 3;
        s.error = "boom";
        s.retry_at = std::chrono::steady_clock::now();
        // Three entries of which one can be listed: the second has a name that is not a string and
        // the third is not an object, so the row shows just "t1".
        s.tools = {json::parse(R"({"name":"t1"})"), json::parse(R"({"name":5})"), json::Value("t3")};
    }
    EXPECT_EQ(json::to_string(bed.reg.mcp_status().as_array()[0]),
              R"({"error":"boom","name":"a","since":)" + std::to_string(since) + R"(,"state":"failed","tools":["t1"]})");
    EXPECT_TRUE(bed.reg.begin_connecting(a));  // same configuration: the count survives
    auto s = state(bed.reg, "a");
    EXPECT_EQ(s.failures, 3u);
    // True as soon as one of the three is left over: a new start must drop the old error, retry
    // time and tools, while the failure count stays.
    EXPECT_FALSE(s.error || s.retry_at || !s.tools.empty());
    auto changed = server("a", "run a", {{"K", "v"}});
    // Only the environment differs, and that is enough: the start under way no longer counts as
    // equal, and the failures begin again at 0.
    EXPECT_TRUE(bed.reg.begin_connecting(changed));  // another configuration, even while connecting
    EXPECT_EQ(state(bed.reg, "a").failures, 0u);
}

TEST(McpRegistry, SetMcpStartsRecordsAndRetries) {
    Bed bed;
    // "bad" reads the first line sent to it, writes to stderr and exits, so its start fails with
    // an ended process rather than a timeout; the stderr text becomes the second line of its
    // error.
    bed.run(set_mcp(bed.reg, {server("ok", scripted()), server("bad", "read l; echo nope >&2; exit 1")}));
    ASSERT_TRUE(bed.wait_status([](const json::Value& rows) {
        return rows.as_array()[0].get("state")->as_string() == "ready" &&
               rows.as_array()[1].get("state")->as_string() == "failed";
    }));
    auto rows = bed.reg.mcp_status().as_array();
    EXPECT_EQ(json::to_string(*rows[0].get("tools")), R"(["echo"])");
    EXPECT_TRUE(rows[0].get("error")->is_null());
    EXPECT_EQ(rows[1].get("error")->as_string(), "bad stopped\nnope");
    EXPECT_EQ(state(bed.reg, "bad").failures, 1u);

    // The loop retries it once its retry time has come, with a growing delay.
    ASSERT_TRUE(bed.wait_status([&](const json::Value&) { return state(bed.reg, "bad").failures >= 3; }));
    auto s = state(bed.reg, "bad");
    auto delay = *s.retry_at - std::chrono::steady_clock::now();
    EXPECT_GT(delay, std::chrono::milliseconds(600));  // 120 "s" after the third failure

    // The same list again: the ready server is left alone, the failed one starts at once.
    auto ready = connection(bed, "ok");
    bed.run(set_mcp(bed.reg, {server("ok", scripted()), server("bad", "read l; echo nope >&2; exit 1")}));
    // The same pointer means the connection was left in place, not replaced by an equal one.
    EXPECT_EQ(connection(bed, "ok"), ready);
    // An unchanged configuration keeps its count; a server treated as new would be back near 0.
    // Its state may be connecting or failed again by now, so the next line rules out just "ready".
    EXPECT_GE(state(bed.reg, "bad").failures, 3u);
    EXPECT_NE(state(bed.reg, "bad").state, McpState::Ready);

    // An empty list forgets everything, and the servers end.
    pid_t group = ready->stdio->child.pid();
    // The pid is read first and the test's own reference dropped, so that this variable does not
    // keep the connection alive after the registry forgets it.
    ready.reset();
    bed.run(set_mcp(bed.reg, std::vector<ServerConfig>{}));
    EXPECT_EQ(json::to_string(bed.reg.mcp_status()), "[]");
    EXPECT_TRUE(all_gone(group));
}

TEST(McpRegistry, ChangedOrRemovedServersLoseTheirStateAndProcess) {
    auto limits = quick_limits();
    limits.start = std::chrono::seconds(3);
    Bed bed(limits);
    bed.run(set_mcp(bed.reg, {server("s", scripted(), {{"A", "1"}})}));
    ASSERT_TRUE(bed.wait_status([&](const json::Value&) { return bed.state_of("s") == "ready"; }));
    pid_t old_group = connection(bed, "s")->stdio->child.pid();
    bed.run(set_mcp(bed.reg, {server("s", scripted(), {{"A", "2"}})}));
    EXPECT_TRUE(all_gone(old_group));
    ASSERT_TRUE(bed.wait_status([&](const json::Value&) { return bed.state_of("s") == "ready"; }));
    EXPECT_EQ(state(bed.reg, "s").config.env.at("A"), "2");

    // Removed while its start is under way: nothing is recorded and its process ends.
    const std::string marker = "slow-start-marker-" + std::to_string(::getpid());
    bed.run(set_mcp(bed.reg, {server("slow", scripted("--init silent --stderr " + marker))}));
    // The process must be seen alive first, or the final all_gone would also pass for a server
    // that was never started.
    ASSERT_GT(count_live(0, marker), 0);
    bed.run(set_mcp(bed.reg, std::vector<ServerConfig>{}));
    // Waits past the start limit: a start that had outlived the removal would have timed out by
    // then and recorded a failure, which the check on `states` would catch.
    std::this_thread::sleep_for(bed.reg.limits().start + std::chrono::milliseconds(500));
    {
        std::lock_guard lk(bed.reg.states_m);
        EXPECT_TRUE(bed.reg.states.empty());
    }
    EXPECT_TRUE(all_gone(0, marker));
}

TEST(McpRegistry, AFailedStartLeavesNoProcess) {
    Bed bed;
    const std::string marker = "failed-start-marker-" + std::to_string(::getpid());
    bed.run(set_mcp(bed.reg, {server("f", scripted("--init error --stderr " + marker))}));
    ASSERT_TRUE(bed.wait_status([&](const json::Value&) { return bed.state_of("f") == "failed"; }));
    // The error joins the server's name, the message of its error answer and what it wrote to
    // stderr, here the marker.
    EXPECT_EQ(state(bed.reg, "f").error, "f: unsupported version\n" + marker);
    EXPECT_TRUE(all_gone(0, marker));
}

TEST(McpRegistry, AKilledServerIsStartedAgainWithinOneCycle) {
    Bed bed;
    bed.run(set_mcp(bed.reg, {server("e", everything_stdio())}));
    ASSERT_TRUE(bed.wait_status([&](const json::Value&) { return bed.state_of("e") == "ready"; }));
    auto first = connection(bed, "e");
    pid_t shell = first->stdio->child.pid();
    // The shell does not exec: the server is its child.
    ASSERT_GE(count_live(shell), 2);
    // Finds the shell's child and kills that one alone, so the registry has to notice the end of a
    // server whose shell was not the process killed.
    FILE* p = popen(("pgrep -P " + std::to_string(shell)).c_str(), "r");
    int node_pid = 0;
    ASSERT_EQ(fscanf(p, "%d", &node_pid), 1);
    pclose(p);
    first.reset();
    ::kill(node_pid, SIGKILL);

    ASSERT_TRUE(bed.wait_status([&](const json::Value&) {
        // Between the loss and the new start there may be no connection, so null is tested first.
        // Comparing pids keeps the old "ready" state from passing before the loss is noticed.
        auto c = connection(bed, "e");
        return c && c->stdio->child.pid() != shell && bed.state_of("e") == "ready";
    }));
    EXPECT_EQ(state(bed.reg, "e").failures, 0u);
    EXPECT_TRUE(all_gone(shell));
}

TEST(McpRegistry, ReconnectRestartsAtOnceWithTheCountCleared) {
    auto limits = quick_limits();
    limits.retry_unit = std::chrono::seconds(1);  // no retry of the loop meanwhile
    Bed bed(limits);
    bed.run(set_mcp(bed.reg, {server("ok", scripted()), server("bad", "read l; exit 1")}));
    ASSERT_TRUE(bed.wait_status([&](const json::Value&) {
        return bed.state_of("ok") == "ready" && bed.state_of("bad") == "failed";
    }));
    {
        std::lock_guard lk(bed.reg.states_m);
        bed.reg.states.at("bad").failures = 6;  // its next retry would be 600 s away
    }

    auto before = json::to_string(bed.reg.mcp_status());
    // An unknown name is no error: the rows come back unchanged and nothing is restarted.
    EXPECT_EQ(json::to_string(bed.run(mcp_reconnect(bed.reg, "OK"))), before);  // names compare exactly

    // The call returns once the start has ended, so its rows already show the outcome and no
    // waiting is needed.
    auto rows = bed.run(mcp_reconnect(bed.reg, "bad"));
    EXPECT_EQ(rows.as_array()[1].get("state")->as_string(), "failed");
    EXPECT_EQ(rows.as_array()[1].get("error")->as_string(), "bad stopped");
    auto s = state(bed.reg, "bad");
    // The count of 6 is cleared first and the new failure makes it 1; without the clearing it
    // would be 7. The retry is then due within 31 s instead of 600 s away.
    EXPECT_EQ(s.failures, 1u);
    EXPECT_LT(*s.retry_at - std::chrono::steady_clock::now(), std::chrono::seconds(31));

    // Holding the old connection keeps its address in use, so the pointer comparison below cannot
    // be fooled by a new object placed at the same address.
    auto old = connection(bed, "ok");
    rows = bed.run(mcp_reconnect(bed.reg, "ok"));
    EXPECT_EQ(rows.as_array()[0].get("state")->as_string(), "ready");
    EXPECT_NE(connection(bed, "ok"), old);
}

TEST(McpRegistry, ACancelledWaiterLeavesTheStartToRecordItsOutcome) {
    Bed bed;
    auto cfg = server("s", scripted());
    bed.reg.replace_configured({cfg});
    // Cancels the waiter after 20 ms, which makes it throw. The start must not be part of the
    // waiter's own work, or it would be cancelled along with it and "s" would not become ready.
    bool threw = bed.run_and_cancel(start_mcp_server_and_wait(bed.reg, cfg), std::chrono::milliseconds(20));
    EXPECT_TRUE(threw);
    EXPECT_TRUE(bed.wait_status([&](const json::Value&) { return bed.state_of("s") == "ready"; }));
}
