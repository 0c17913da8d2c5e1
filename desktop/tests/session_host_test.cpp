// The window's session commands through command-host against the scripted
// device server: start and stop, the member name, messages to the server and
// the status lines of a loop that is no longer driven.
#include <gtest/gtest.h>

#include <thread>

#include "testing/e2e_harness.hpp"
#include "desktop/tests/host_harness.hpp"

namespace varnel::test {
namespace {

namespace fs = std::filesystem;
using test::Server;

std::string text(const std::string& s) { return json::to_string(json::Value(s)); }

class SessionHost : public ::testing::Test {
protected:
    void SetUp() override { test::make_certificate(dir.path); }

    std::unique_ptr<Host> start_host() {
        return std::make_unique<Host>("command-host",
                                      std::map<std::string, std::string>{
                                          {"HOME", dir.path.string()},
                                          {"VARNEL_KEY_FILE", (dir.path / "device.key").string()},
                                      });
    }
    std::string start_args(const Server& s) const {
        return R"({"url":)" + text(s.url()) + R"(,"invite":"","root":)" + text((dir.path / "root").string()) +
               R"(,"pin":)" + text(s.pin()) + "}";
    }
    // The next status event's state word (and detail), skipping other events.
    static std::string next_status(Host& h) {
        auto p = h.next_event("varnel-status");
        return p ? p->as_string() : "<none>";
    }
    static const json::Value* hello_member(const json::Value& hello) {
        return hello.get("msg")->get("member_name");
    }

    test::TempDir dir;
};

const std::vector<std::pair<std::string, std::string>> kMessageCalls = {
    {"control", R"({"msg":{"t":"chat_list"}})"},
    {"chat_send", R"({"session":null,"text":" hi ","model":"m"})"},
    {"chat_stop", R"({"session":"s1"})"},
    {"chat_history", R"({"session":"s1"})"},
    {"chat_list", "{}"},
};

TEST_F(SessionHost, StartStopMessagesAndTheMemberName) {
    Server server(dir.path);
    auto host = start_host();
    ASSERT_EQ(host->call_and_answer(1, "start", start_args(server)), "null");
    EXPECT_EQ(next_status(*host), "connecting");
    EXPECT_EQ(next_status(*host), "online");
    EXPECT_EQ(host->call_and_answer(2, "is_running"), "true");
    auto hello = server.event("hello");
    ASSERT_TRUE(hello);
    EXPECT_EQ(hello_member(*hello), nullptr);
    EXPECT_EQ(host->call_and_answer(3, "start", start_args(server)), "error: already running — stop first");

    // The messages reach the server exactly, in call order.
    uint64_t id = 10;
    for (const auto& [cmd, args] : kMessageCalls) EXPECT_EQ(host->call_and_answer(id++, cmd, args), "null") << cmd;
    // The server prints each body with the members in the order they came.
    for (const char* want : {R"({"t": "chat_list"})", R"({"t": "chat_send", "text": " hi ", "model": "m"})",
                             R"({"t": "chat_stop", "session": "s1"})", R"({"t": "chat_history", "session": "s1"})",
                             R"({"t": "chat_list"})"}) {
        auto line = server.next_prefix(R"({"ev": "frame", "plane": 0, "zip": false, "body": )");
        ASSERT_TRUE(line);
        EXPECT_EQ(line->substr(50, line->size() - 51), want);
    }
    EXPECT_EQ(host->call_and_answer(20, "control", R"({"msg":{"t":"chat_stop"}})"),
              "error: bad request: missing field `session`");
    EXPECT_EQ(host->call_and_answer(21, "control", R"({"msg":5})"),
              "error: bad request: invalid type: integer `5`, expected internally tagged enum ClientMsg");

    // A member name reaches the next login, and only that one.
    EXPECT_EQ(host->call_and_answer(30, "set_member_name", R"({"name":"  Zoë  "})"), "null");
    server.command(R"({"do":"close"})");
    hello = server.event("hello");
    ASSERT_TRUE(hello);
    ASSERT_TRUE(hello_member(*hello));
    EXPECT_EQ(hello_member(*hello)->as_string(), "Zoë");
    EXPECT_EQ(next_status(*host), "offline|session ended (served 0); reconnecting");
    EXPECT_EQ(next_status(*host), "connecting");
    EXPECT_EQ(next_status(*host), "online");
    server.command(R"({"do":"close"})");
    hello = server.event("hello");
    ASSERT_TRUE(hello);
    EXPECT_EQ(hello_member(*hello), nullptr);
    EXPECT_EQ(next_status(*host), "offline|session ended (served 0); reconnecting");
    EXPECT_EQ(next_status(*host), "connecting");
    EXPECT_EQ(next_status(*host), "online");

    // While the loop waits to reconnect or is refused, every message fails
    // and none is sent later.
    server.command(R"({"do":"login","mode":"refuse"})");
    server.command(R"({"do":"close"})");
    EXPECT_EQ(next_status(*host), "offline|session ended (served 0); reconnecting");
    id = 40;
    for (const auto& [cmd, args] : kMessageCalls)
        EXPECT_EQ(host->call_and_answer(id++, cmd, args), "error: not connected to the server") << cmd;
    EXPECT_EQ(next_status(*host), "connecting");
    EXPECT_EQ(next_status(*host), "error|server refused login: invite expired");
    EXPECT_EQ(host->call_and_answer(id++, "chat_list"), "error: not connected to the server");
    server.command(R"({"do":"login","mode":"ok"})");
    EXPECT_EQ(next_status(*host), "connecting");
    EXPECT_EQ(next_status(*host), "online");
    EXPECT_FALSE(server.frame(0, std::chrono::milliseconds(500)));

    // `stop` alone lets the loop's last status through; `start` works at once after it.
    EXPECT_EQ(host->call_and_answer(50, "stop"), "null");
    EXPECT_EQ(host->call_and_answer(51, "is_running"), "false");
    EXPECT_EQ(next_status(*host), "stopped");
    id = 52;
    for (const auto& [cmd, args] : kMessageCalls)
        EXPECT_EQ(host->call_and_answer(id++, cmd, args), "error: not connected to the server") << cmd;
    EXPECT_EQ(host->call_and_answer(60, "start", start_args(server)), "null");
    EXPECT_EQ(next_status(*host), "connecting");
    EXPECT_EQ(next_status(*host), "online");
    host->close_stdin();
    EXPECT_EQ(host->wait_exit(), 0);
}

TEST_F(SessionHost, AStoppedLoopsStatusIsDroppedOnceAnotherRuns) {
    Server first(dir.path), second(dir.path);
    auto host = start_host();
    ASSERT_EQ(host->call_and_answer(1, "start", start_args(first)), "null");
    EXPECT_EQ(next_status(*host), "connecting");
    EXPECT_EQ(next_status(*host), "online");
    // Stop and start at once: the old loop winds down while the new one starts.
    host->call(2, "stop");
    host->call(3, "start", start_args(second));
    EXPECT_EQ(host->answer(3), "null");
    EXPECT_TRUE(first.event("closed"));
    EXPECT_TRUE(second.event("hello"));
    EXPECT_EQ(next_status(*host), "connecting");
    EXPECT_EQ(next_status(*host), "online");
    // Time for the old loop's last line, which must not show.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    EXPECT_EQ(host->call_and_answer(4, "stop"), "null");
    EXPECT_EQ(next_status(*host), "stopped");
    host->close_stdin();
    EXPECT_EQ(host->wait_exit(), 0);
    // One "stopped" in all: the first loop's was dropped.
    size_t stopped = 0;
    for (const auto& l : host->lines())
        if (l == R"({"event":"varnel-status","payload":"stopped"})") ++stopped;
    EXPECT_EQ(stopped, 1u);
}

}  // namespace
}  // namespace varnel::test
