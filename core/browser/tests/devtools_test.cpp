// The DevTools connection and command call against a scripted endpoint on
// loopback (python3 websockets): exact command texts, reply matching, the
// page attachment, a connection that ends, and the endpoint's version probe.
#include <gtest/gtest.h>

#include "core/browser/devtools_commands.hpp"
#include "core/browser/devtools.hpp"
#include "core/browser/browser_launch.hpp"
#include "core/browser/tests/browser_test_util.hpp"
#include "testing/child_process.hpp"

namespace varnel::core::inline browser {
namespace {

using namespace std::chrono_literals;
using test::TestRuntime;

// A scripted endpoint in a child process, driven by lines in both directions. It prints "port N"
// once it listens and "recv ..." for each message it gets. Tests write commands to its stdin:
// "send" passes a text to the client, "drop" ends the connection, and "version" sets the answer to
// the version probe. Without `targets` it uses its own default list.
class DevtoolsPeer : public test::ChildProcess {
public:
    explicit DevtoolsPeer(std::string targets = "")
        : test::ChildProcess(argv(std::move(targets)), test::ChildOptions{.stdin_pipe = true}) {
        // Nothing can connect before the port is known, so the constructor waits for it and throws
        // if the line does not come.
        auto line = wait_prefix("port ");
        if (!line) throw std::runtime_error("the DevTools peer did not start");
        port_ = static_cast<uint16_t>(std::stoi(line->substr(5)));
    }
    uint16_t port() const { return port_; }
    std::string url() const { return "ws://127.0.0.1:" + std::to_string(port_) + "/devtools/browser/peer"; }
    // The next message the peer received, without the "recv " prefix.
    std::string received() {
        // Takes one message off the peer's output. Tests that do not care about the two attach
        // commands still call it twice, so that the next call returns their own command.
        auto line = next_prefix("recv ");
        return line ? line->substr(5) : "(nothing)";
    }

private:
    static std::vector<std::string> argv(std::string targets) {
        // With -u Python does not buffer its output, so each line reaches the test as soon as it
        // is printed.
        std::vector<std::string> a{"/usr/bin/python3", "-u",
                                   std::string(VARNEL_SOURCE_DIR) + "/core/browser/tests/peers/devtools_peer.py"};
        if (!targets.empty()) a.insert(a.end(), {"--targets", std::move(targets)});
        return a;
    }
    uint16_t port_ = 0;
};

json::Value params(const char* text) { return json::parse(text); }

TEST(DevtoolsConnection, AttachesTheFirstPageOrCreatesOne) {
    // The lists cover a page that can be used, no page at all, and a first page whose id is not a
    // string. The texts are compared exactly, including the order of the keys.
    struct Case {
        const char* targets;
        std::vector<std::string> sent;
    } cases[] = {
        {R"([{"type":"page","targetId":"A"},{"type":"page","targetId":"B"}])",
         {R"({"id":1,"method":"Target.getTargets","params":{}})",
          R"({"id":2,"method":"Target.attachToTarget","params":{"flatten":true,"targetId":"A"}})"}},
        {R"([{"type":"service_worker","targetId":"W"}])",
         {R"({"id":1,"method":"Target.getTargets","params":{}})",
          R"({"id":2,"method":"Target.createTarget","params":{"url":"about:blank"}})",
          R"({"id":3,"method":"Target.attachToTarget","params":{"flatten":true,"targetId":"T-new"}})"}},
        // The first page decides: a numeric id means a new page, whatever follows.
        {R"([{"type":"page","targetId":7},{"type":"page","targetId":"B"}])",
         {R"({"id":1,"method":"Target.getTargets","params":{}})",
          R"({"id":2,"method":"Target.createTarget","params":{"url":"about:blank"}})",
          R"({"id":3,"method":"Target.attachToTarget","params":{"flatten":true,"targetId":"T-new"}})"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.targets);
        // A new connection for each case makes the command ids start at 1 again, as the expected
        // texts need.
        TestRuntime rt;
        DevtoolsPeer peer(c.targets);
        // 42 is an arbitrary process id, chosen only to be found again in the session below.
        auto session = rt.run(connect_browser(std::nullopt, peer.url(), 42));
        for (const auto& text : c.sent) EXPECT_EQ(peer.received(), text);
        EXPECT_EQ(session->page_session, "S1");
        EXPECT_EQ(session->process_id, 42u);
        EXPECT_TRUE(browser_alive(*session));
        // Released while the runtime and the peer still exist; both go at the end of this pass.
        session.reset();
    }
}

TEST(DevtoolsConnection, RepliesAreMatchedByIdInAnyOrder) {
    TestRuntime rt;
    DevtoolsPeer peer;
    auto session = rt.run(connect_browser(std::nullopt, peer.url(), 0));
    // Attaching used ids 1 and 2, so the first command of the test itself has id 3.
    peer.received();
    peer.received();
    // start() does not wait for the reply, so both calls are open at once. Reading the first
    // command before starting the second settles which one gets id 3.
    auto first = rt.start(cdp_call(session, "A.first", json::Value::object(), std::nullopt));
    EXPECT_EQ(peer.received(), R"({"id":3,"method":"A.first","params":{}})");
    auto second = rt.start(cdp_call(session, "B.second", params(R"({"x":[1,2]})"), "S1"));
    EXPECT_EQ(peer.received(), R"({"id":4,"method":"B.second","params":{"x":[1,2]},"sessionId":"S1"})");
    int first_id = 3, second_id = 4;
    // The second is answered first; ids that are not non-negative integers never match.
    peer.send(R"(send {"id":)" + std::to_string(second_id) + R"(,"result":{"n":"second"}})");
    for (const char* wrong : {"3.0", "\"3\"", "-3"})
        peer.send(std::string(R"(send {"id":)") + wrong + R"(,"result":{"n":"wrong"}})");
    // An event has no id and the next message is not JSON at all. Both must be skipped without
    // ending the connection or failing the call that still waits.
    peer.send(R"(send {"method":"Page.event","params":{}})");
    peer.send("send not json");
    peer.send(R"(send {"id":)" + std::to_string(first_id) + R"(,"result":{"n":"first"}})");
    EXPECT_EQ(json::to_string(second.get()), R"({"n":"second"})");
    // The replies with wrong ids were sent before the right one, so "wrong" would appear here if
    // one of them had matched.
    EXPECT_EQ(json::to_string(first.get()), R"({"n":"first"})");
    session.reset();
}

TEST(DevtoolsConnection, ReplyShapes) {
    // Each reply is the rest of a message after its id, so "}" alone makes {"id":7}, with neither
    // result nor error, and gives null. An error member decides by being there: even null beside a
    // result is a failure, with the default text.
    struct Case {
        const char* reply;  // after {"id":N
        const char* result;
        const char* error;
    } cases[] = {
        {R"(,"result":{"v":1}})", R"({"v":1})", ""},
        {R"(,"error":{"code":-32000,"message":"Cannot navigate"}})", "", "Cannot navigate"},
        {R"(,"error":{}})", "", "browser error"},
        {R"(,"error":null,"result":{}})", "", "browser error"},
        {"}", "null", ""},
        // Chromium cuts strings at UTF-16 units and writes the half left over.
        {R"(,"result":{"v":"a\ud83d"}})", "{\"v\":\"a\xEF\xBF\xBD\"}", ""},
    };
    TestRuntime rt;
    DevtoolsPeer peer;
    auto session = rt.run(connect_browser(std::nullopt, peer.url(), 0));
    peer.received();
    peer.received();
    uint64_t id = 3;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.reply);
        auto call = rt.start(cdp_call(session, "X.y", json::Value::object(), std::nullopt));
        peer.received();
        // `id` follows the connection's own counter, from 3 to 8 over the six cases. A call that
        // sent an extra command would put the two out of step.
        peer.send(R"(send {"id":)" + std::to_string(id++) + c.reply);
        // get() throws for a failed call, so the check for an empty error is reached only on
        // success. A case that should succeed but throws fails in the handler, where its expected
        // error is "".
        try {
            EXPECT_EQ(json::to_string(call.get()), c.result);
            EXPECT_STREQ("", c.error);
        } catch (const Error& e) {
            EXPECT_EQ(e.message(), c.error);
        }
    }
    session.reset();
}

TEST(DevtoolsConnection, AnEndedConnectionFailsEveryWaiterAtOnceAndMarksTheSessionDead) {
    TestRuntime rt;
    DevtoolsPeer peer;
    auto session = rt.run(connect_browser(std::nullopt, peer.url(), 0));
    peer.received();
    peer.received();
    // One call goes to the browser and one to the page, since both kinds have to fail when the
    // connection ends.
    auto one = rt.start(cdp_call(session, "A.one", json::Value::object(), std::nullopt));
    auto two = rt.start(cdp_page_call(session, "A.two", json::Value::object()));
    // Once the peer has received both commands, both calls are surely waiting when the connection
    // drops.
    peer.received();
    peer.received();
    peer.send("drop");
    for (auto* f : {&one, &two}) {
        // Far below the commands' own 30 s: they fail when the connection ends.
        ASSERT_EQ(f->wait_for(10s), std::future_status::ready);
        try {
            f->get();
            ADD_FAILURE() << "a waiter succeeded";
        } catch (const Error& e) {
            EXPECT_EQ(e.message(), "the browser was closed");
        }
    }
    EXPECT_FALSE(browser_alive(*session));
    // A call begun after the end must fail with the same text as those that were waiting.
    EXPECT_EQ(rt.error_of(cdp_call(session, "A.three", json::Value::object(), std::nullopt)), "the browser was closed");
    session.reset();
}

TEST(DevtoolsConnection, APageCommandNamingTheSessionReattachesOnceAndResends) {
    TestRuntime rt;
    DevtoolsPeer peer;
    auto session = rt.run(connect_browser(std::nullopt, peer.url(), 0));
    peer.received();
    peer.received();
    auto call = rt.start(cdp_page_call(session, "Runtime.evaluate", params(R"({"expression":"1"})")));
    EXPECT_EQ(peer.received(), R"({"id":3,"method":"Runtime.evaluate","params":{"expression":"1"},"sessionId":"S1"})");
    peer.send(R"(send {"id":3,"error":{"message":"No Session with given id"}})");
    // The error names the session, so the page is attached again with ids 4 and 5. The same
    // command then goes out as id 6, now under the new session S2.
    EXPECT_EQ(peer.received(), R"({"id":4,"method":"Target.getTargets","params":{}})");
    EXPECT_EQ(peer.received(), R"({"id":5,"method":"Target.attachToTarget","params":{"flatten":true,"targetId":"T1"}})");
    EXPECT_EQ(peer.received(), R"({"id":6,"method":"Runtime.evaluate","params":{"expression":"1"},"sessionId":"S2"})");
    // The second outcome is the answer, even when it names the target again.
    peer.send(R"(send {"id":6,"error":{"message":"Target closed"}})");
    try {
        call.get();
        ADD_FAILURE() << "the resent command succeeded";
    } catch (const Error& e) {
        EXPECT_EQ(e.message(), "Target closed");
    }
    // The new session id is stored, so later page commands use it without attaching again.
    EXPECT_EQ(session->page_session, "S2");
    // Other failures are not retried.
    auto plain = rt.start(cdp_page_call(session, "Page.navigate", params(R"({"url":"x"})")));
    peer.received();
    peer.send(R"(send {"id":7,"error":{"message":"Cannot navigate to invalid URL"}})");
    EXPECT_THROW(plain.get(), Error);
    // Id 7 was the failed navigation. That this command gets 8 shows that nothing was sent in
    // between, neither a new attachment nor a second try.
    auto next = rt.start(cdp_call(session, "X.after", json::Value::object(), std::nullopt));
    EXPECT_EQ(peer.received(), R"({"id":8,"method":"X.after","params":{}})");
    peer.send(R"(send {"id":8})");
    next.get();
    session.reset();
}

TEST(DevtoolsConnection, VersionProbe) {
    // The cases share one peer, and a "version" command changes its answer from then on, so the
    // case with the peer's own answer has to come first. The status is not looked at: a 404 with a
    // usable address counts as found.
    struct Case {
        const char* answer;  // status and body; empty: the peer's own address
        bool found;
    } cases[] = {
        {"", true},
        {R"(404 {"webSocketDebuggerUrl":"ws://127.0.0.1:1/x"})", true},
        {R"(200 {"webSocketDebuggerUrl":5})", false},
        {"200 not json", false},
        {R"(200 {"Browser":"x"})", false},
    };
    TestRuntime rt;
    DevtoolsPeer peer;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.answer);
        if (*c.answer) {
            peer.send(std::string("version ") + c.answer);
            // Without waiting for this confirmation the probe could reach the peer while it still
            // gives the previous answer.
            ASSERT_TRUE(peer.next_prefix("version set"));
        }
        auto url = rt.run(browser_ws_url(peer.port()));
        EXPECT_EQ(url.has_value(), c.found);
        // Only the peer's own answer holds its real address; the other cases check just whether
        // one was found.
        if (url && !*c.answer) {
            EXPECT_EQ(*url, peer.url());
        }
    }
    // A port nobody listens on.
    uint16_t closed = free_debug_port();
    // For the probe a closed port is a plain "not found", while connecting to it is an error.
    EXPECT_FALSE(rt.run(browser_ws_url(closed)).has_value());
    EXPECT_EQ(rt.error_of(connect_browser(std::nullopt, "ws://127.0.0.1:" + std::to_string(closed) + "/x", 0)),
              "connecting to the browser");
}

}  // namespace
}  // namespace varnel::core::browser
