// The device end to end: device-runner against the scripted server over
// pinned TLS on loopback, through login, requests, cancel, notices, a server
// that closes, failed logins and the pause, resume and stop switches.
#include <gtest/gtest.h>

#include <fstream>

#include "testing/release_signing.hpp"
#include "testing/e2e_harness.hpp"
#include "protocol/base64.hpp"

namespace varnel::test {
namespace {

namespace fs = std::filesystem;

// The runner that trusts the tests' release key: notices are signed here.
std::string runner_path() { return std::string(VARNEL_BIN_DIR) + "/device-runner-fixture"; }

// A long-form invite token whose code is `code`.
std::string invite_token(const std::string& url, const std::string& code) {
    std::string payload = R"({"u":")" + url + R"(","c":")" + code + R"("})";
    return "varnel1." + protocol::base64url_encode(payload);
}

class SessionE2E : public ::testing::Test {
protected:
    void SetUp() override {
        make_certificate(dir.path);
        root = dir.path / "root";
        fs::create_directories(root / ".claude");
    }

    std::unique_ptr<Proc> start_runner(const std::string& address, const std::string& invite,
                                       std::vector<std::string> extra = {},
                                       std::map<std::string, std::string> env = {}) {
        std::vector<std::string> argv{runner_path(), address, invite, root.string()};
        for (auto& e : extra) argv.push_back(e);
        env.emplace("VARNEL_KEY_FILE", (dir.path / "device.key").string());
        return std::make_unique<Proc>(argv, env);
    }

    static std::string line_of(std::optional<std::string> l) { return l.value_or("<none>"); }

    // The answer the server received for request `id`.
    static json::Value answer(Server& s) {
        auto f = s.frame(1);
        if (!f) return json::Value();
        return *member(*f, "body");
    }
    static uint64_t id_of(const json::Value& a) {
        auto* id = member(a, "id");
        return id && id->is_uint() ? id->as_uint() : UINT64_MAX;
    }

    TempDir dir;
    fs::path root;
};

TEST_F(SessionE2E, LoginThenServesRequestsInCompletionOrderAndCancels) {
    Server server(dir.path);
    server.command(R"({"do":"login","member":"Ann","zip":true})");
    // A project hook that makes every fs_read slow, so requests overlap.
    std::ofstream(root / ".claude" / "settings.json")
        << R"({"hooks":{"PreToolUse":[{"matcher":"Read","hooks":[{"type":"command","command":"sleep 2"}]}]}})";
    std::ofstream(root / "a.txt") << "hello\n";
    auto runner = start_runner(server.url(), invite_token(server.url(), "AB12CD34"), {"--hooks", "on"},
                               {{"VARNEL_CERT_SHA256", server.pin()}, {"COMPUTERNAME", "box-7"}});

    auto hello = server.event("hello");
    ASSERT_TRUE(hello);
    const auto& h = *member(*hello, "msg");
    EXPECT_EQ(member(h, "t")->as_string(), "hello");
    EXPECT_EQ(member(h, "proto")->as_uint(), 2u);
    EXPECT_EQ(member(h, "invite")->as_string(), "AB12CD34");
    EXPECT_EQ(member(h, "name")->as_string(), "box-7");
    EXPECT_TRUE(member(h, "takeover")->as_bool());
    EXPECT_TRUE(member(h, "zip")->as_bool());
    EXPECT_EQ(member(h, "device_id")->as_string().size(), 64u);
    EXPECT_EQ(member(h, "public_key")->as_string().size(), 44u);
    EXPECT_EQ(member(h, "member_name"), nullptr);
    auto proof = server.event("proof");
    ASSERT_TRUE(proof);
    EXPECT_TRUE(member(*proof, "valid")->as_bool()) << json::to_string(*proof);

    // The lines of one connection, in their fixed order.
    EXPECT_EQ(line_of(runner->next_line()), "status:connecting");
    EXPECT_EQ(line_of(runner->next_line()), "control: logged in to test-server (proto 2); session sess-1");
    EXPECT_EQ(line_of(runner->next_line()), R"(member:{"name":"Ann"})");
    EXPECT_EQ(line_of(runner->next_line()), "status:online");
    EXPECT_EQ(line_of(runner->next_line()), "device: serving tools under " + root.string());

    // A slow request and a fast one: the fast one is answered first.
    server.command(R"({"do":"send","plane":1,"body":{"id":1,"method":"tools/call","params":{"name":"fs_read","arguments":{"path":"a.txt"}}}})");
    server.command(R"({"do":"send","plane":1,"body":{"id":2,"method":"tools/list"}})");
    auto f2 = server.frame(1);
    ASSERT_TRUE(f2);
    EXPECT_EQ(id_of(*member(*f2, "body")), 2u);
    EXPECT_TRUE(member(*f2, "zip")->as_bool()) << "a large answer after a Welcome with zip goes deflated";
    EXPECT_EQ(member(*member(*member(*f2, "body"), "result"), "tools")->as_array().size(), 17u);
    EXPECT_EQ(id_of(answer(server)), 1u);
    EXPECT_TRUE(runner->next_prefix("device: <- tools/call (id 1)"));

    // A failing tool is answered with -1 and its message; a write leaves an activity line.
    server.command(R"({"do":"send","plane":1,"body":{"id":4,"method":"tools/call","params":{"name":"no_such_tool"}}})");
    auto a4 = answer(server);
    EXPECT_EQ(json::to_string(a4), R"({"error":{"code":-1,"message":"unknown tool: no_such_tool"},"id":4})");
    server.command(R"({"do":"send","plane":1,"body":{"id":3,"method":"tools/call","params":{"name":"fs_write","arguments":{"path":"b.txt","text":"new text"}}}})");
    EXPECT_EQ(id_of(answer(server)), 3u);
    auto activity = runner->next_prefix("activity:");
    ASSERT_TRUE(activity);
    EXPECT_NE(activity->find("fs_write"), std::string::npos) << *activity;
    EXPECT_NE(activity->find("new text"), std::string::npos) << *activity;

    // Cancel with 7, 3 and 5 in flight: 3, 5, 7 answered -2, nothing later.
    for (int id : {7, 3, 5})
        server.command(R"({"do":"send","plane":1,"body":{"id":)" + std::to_string(id) +
                       R"(,"method":"tools/call","params":{"name":"fs_read","arguments":{"path":"a.txt"}}}})");
    EXPECT_TRUE(runner->next_prefix("device: <- tools/call (id 5)"));
    server.command(R"({"do":"send","plane":1,"body":{"id":99,"method":"cancel"}})");
    for (int id : {3, 5, 7}) {
        auto a = answer(server);
        EXPECT_EQ(json::to_string(a), R"({"error":{"code":-2,"message":"stopped by the user"},"id":)" +
                                          std::to_string(id) + "}");
    }
    EXPECT_TRUE(runner->next_prefix("device: <- cancel (id 99)"));
    // A cancel with nothing in flight sends nothing; what the hooks would have
    // finished by now is never answered.
    server.command(R"({"do":"send","plane":1,"body":{"id":100,"method":"cancel"}})");
    std::this_thread::sleep_for(2500ms);
    server.command(R"({"do":"send","plane":1,"body":{"id":8,"method":"tools/list"}})");
    EXPECT_EQ(id_of(answer(server)), 8u);

    // The window's messages reach the server on the control plane.
    runner->send(R"(control {"t":"chat_list"})");
    auto c = server.frame(0);
    ASSERT_TRUE(c);
    EXPECT_EQ(json::to_string(*member(*c, "body")), R"({"t":"chat_list"})");

    runner->send("stop");
    EXPECT_TRUE(runner->next_prefix("status:stopped"));
    EXPECT_EQ(runner->wait_exit(), 0);
    EXPECT_TRUE(server.event("closed"));
}

TEST_F(SessionE2E, ServerNoticesBecomeLinesInOrder) {
    Server server(dir.path);
    auto runner = start_runner(server.url(), "", {}, {{"VARNEL_CERT_SHA256", server.pin()}});
    ASSERT_TRUE(runner->next_prefix("device: serving tools under"));
    auto hello = server.event("hello");
    EXPECT_EQ(member(*member(*hello, "msg"), "invite"), nullptr);
    EXPECT_EQ(member(*member(*hello, "msg"), "name"), nullptr);

    // Signed releases: ours writes no line, a newer one its notice.
    const std::string ours = R"({"version":"0.1.38","protocol":1,"artifacts":[]})";
    const std::string newer = R"({"version":"0.1.40","protocol":1,"notes":"n","artifacts":[)"
                              R"({"platform":"linux-x86_64","url":"https://x/i","sha256":"ab"}]})";
    auto release_message = [](const std::string& manifest) {
        return R"({"t":"release","manifest":)" + json::to_string(json::Value(manifest)) + R"(,"signature":)" +
               json::to_string(json::Value(varnel::test::sign_release(manifest))) + "}";
    };
    const std::string s = R"({"requests":1,"input":2,"cache_write":3,"cache_read":4,"output":5,"compactions":6,"cost_usd":0.5})";
    for (const std::string& body : {
             R"({"t":"usage","today":)" + s + R"(,"week":)" + s + R"(,"month":)" + s + R"(,"me":"u1"})",
             std::string(R"({"t":"chat_event","session":"s1","kind":"delta","text":"hi"})"),
             std::string(R"({"t":"echo","text":"ignored"})"),
             std::string(R"({"t":"error","message":"boom"})"),
             std::string(R"({"t":"nonsense"})"),
             std::string(R"({"t":"endpoint","url":"wss://example.test/x","pin":"ab"})"),
             std::string(R"({"t":"policy","network":false})"),
             std::string(R"({"t":"release","manifest":"{}","signature":"AAAA"})"),
             release_message(ours), release_message(newer),
             std::string(R"({"t":"error","message":"last"})"),
         })
        server.command(R"({"do":"send","plane":0,"body":)" + body + "}");

    auto usage = runner->next_line();
    ASSERT_TRUE(usage);
    EXPECT_EQ(usage->rfind("usage:{", 0), 0u) << *usage;
    EXPECT_NE(usage->find(R"("me":"u1")"), std::string::npos) << *usage;
    EXPECT_EQ(line_of(runner->next_line()), R"(chat:{"kind":"delta","session":"s1","t":"event","text":"hi"})");
    EXPECT_EQ(line_of(runner->next_line()), "server: boom");
    EXPECT_EQ(line_of(runner->next_line()), R"(endpoint:{"pin":"ab","url":"wss://example.test/x"})");
    EXPECT_EQ(line_of(runner->next_line()), R"(policy:{"network":false})");
    EXPECT_EQ(line_of(runner->next_line()), "update: notice ignored: release signature does not verify");
    EXPECT_EQ(line_of(runner->next_line()),
              R"(update:{"artifact":{"platform":"linux-x86_64","sha256":"ab","url":"https://x/i"},)"
              R"("current":"0.1.38","notes":"n","platform":"linux-x86_64","version":"0.1.40"})");
    EXPECT_EQ(line_of(runner->next_line()), "server: last");

    // The policy reaches the command tool: network use is forbidden and this
    // machine has no sandbox, so commands are refused.
    server.command(R"({"do":"send","plane":1,"body":{"id":7,"method":"tools/call","params":{"name":"exec","arguments":{"command":"true"}}}})");
    const std::string refused = json::to_string(answer(server));
    EXPECT_NE(refused.find("network is switched off for commands"), std::string::npos) << refused;

    // A device-plane body that is not a request ends the session with the
    // parser's message; the supervisor reconnects.
    server.command(R"({"do":"send","plane":1,"text":"not json"})");
    auto err = runner->next_prefix("status:");
    ASSERT_TRUE(err);
    EXPECT_EQ(err->rfind("status:error|", 0), 0u) << *err;
    EXPECT_NE(err->find("line 1 column"), std::string::npos) << *err;
    EXPECT_EQ(line_of(runner->next_prefix("status:")), "status:connecting");
    EXPECT_EQ(line_of(runner->next_prefix("status:")), "status:online");
    runner->close_stdin();  // the end of input stops the device too
    EXPECT_TRUE(runner->next_prefix("status:stopped"));
    EXPECT_EQ(runner->wait_exit(), 0);
}

TEST_F(SessionE2E, TheUsersMcpServerReachesTheAgent) {
    Server server(dir.path);
    auto runner = start_runner(server.url(), "", {}, {{"VARNEL_CERT_SHA256", server.pin()}});
    ASSERT_TRUE(runner->next_prefix("device: serving tools under"));
    json::Value servers = json::Array{json::Object{
        {"command", "/usr/bin/python3 '" + std::string(VARNEL_SOURCE_DIR) + "/core/mcp/tests/peers/scripted_server.py'"},
        {"name", "mine"}}};
    runner->send("mcp " + json::to_string(servers));
    ASSERT_TRUE(runner->next_prefix("runner: mcp set"));

    // The list waits for the start under way.
    server.command(R"({"do":"send","plane":1,"body":{"id":1,"method":"mcp/list"}})");
    EXPECT_EQ(json::to_string(answer(server)),
              R"({"id":1,"result":{"errors":[],"tools":[{"description":"[mine on the user's computer] ",)"
              R"("inputSchema":{"type":"object"},"name":"mine__echo","original":"echo"}]}})");
    server.command(R"({"do":"send","plane":1,"body":{"id":2,"method":"mcp/call","params":{"name":"mine__echo","arguments":{"message":"hi"}}}})");
    EXPECT_EQ(json::to_string(answer(server)), R"({"id":2,"result":{"content":[{"text":"hi","type":"text"}]}})");
    runner->send("stop");
    EXPECT_EQ(runner->wait_exit(), 0);
}

TEST_F(SessionE2E, ClosedConnectionReconnectsAndTheSwitchesHold) {
    Server server(dir.path);
    std::ofstream(root / ".claude" / "settings.json")
        << R"({"hooks":{"PreToolUse":[{"matcher":"Read","hooks":[{"type":"command","command":"sleep 5"}]}]}})";
    std::ofstream(root / "a.txt") << "hello\n";
    auto runner = start_runner(server.url(), "AB12-CD34", {"--hooks", "on"}, {{"VARNEL_CERT_SHA256", server.pin()}});
    ASSERT_TRUE(runner->next_prefix("status:online"));
    EXPECT_EQ(member(*member(*server.event("hello"), "msg"), "invite")->as_string(), "AB12-CD34");

    server.command(R"({"do":"send","plane":1,"body":{"id":1,"method":"tools/list"}})");
    EXPECT_EQ(id_of(answer(server)), 1u);
    runner->send("member Bob");
    // The server closes while two requests run: both dropped unanswered.
    for (int id : {2, 3})
        server.command(R"({"do":"send","plane":1,"body":{"id":)" + std::to_string(id) +
                       R"(,"method":"tools/call","params":{"name":"fs_read","arguments":{"path":"a.txt"}}}})");
    EXPECT_TRUE(runner->next_prefix("device: <- tools/call (id 3)"));
    server.command(R"({"do":"login","mode":"silent"})");
    server.command(R"({"do":"close"})");
    EXPECT_EQ(line_of(runner->next_prefix("status:")), "status:offline|session ended (served 1); reconnecting");

    // The next Hello carries the member name once and no takeover; while that
    // login waits, the window's messages have nowhere to go.
    auto hello2 = server.event("hello");
    ASSERT_TRUE(hello2);
    EXPECT_EQ(member(*member(*hello2, "msg"), "member_name")->as_string(), "Bob");
    EXPECT_EQ(member(*member(*hello2, "msg"), "takeover"), nullptr);
    runner->send(R"(control {"t":"chat_list"})");
    EXPECT_EQ(line_of(runner->next_prefix("runner:")), "runner: not connected to the server");

    // Pause drops the waiting session without an offline or error line.
    runner->send("pause");
    EXPECT_EQ(line_of(runner->next_prefix("status:")), "status:paused");
    EXPECT_TRUE(server.event("closed"));
    EXPECT_EQ(line_of(runner->next_prefix("status:")), "status:paused");
    server.command(R"({"do":"login","mode":"ok"})");
    runner->send("resume");
    EXPECT_EQ(line_of(runner->next([](const std::string& l) { return l != "status:paused"; })), "status:connecting");
    auto hello3 = server.event("hello");
    ASSERT_TRUE(hello3);
    EXPECT_EQ(member(*member(*hello3, "msg"), "member_name"), nullptr);
    EXPECT_EQ(line_of(runner->next_prefix("status:")), "status:online");
    // No answer of the dropped requests ever arrives.
    EXPECT_FALSE(server.frame(1, 500ms));

    // Stop wins over pause.
    runner->send("pause");
    runner->send("stop");
    EXPECT_TRUE(runner->next_prefix("status:stopped"));
    EXPECT_EQ(runner->wait_exit(), 0);
}

TEST_F(SessionE2E, FailedLoginsAndConnectionsAreErrorLines) {
    struct Case {
        const char* name;
        const char* mode;
        bool pin_ok;
        bool pin_set;
        std::string want;  // the error line, or its start when it ends with "*"
    };
    const std::vector<Case> cases = {
        {"refused", "refuse", true, true, "status:error|server refused login: invite expired"},
        {"rejected", "reject_proof", true, true, "status:error|server rejected the device: unknown device"},
        {"welcome first", "welcome_first", true, true,
         R"(status:error|expected a challenge, got Welcome { proto: 2, server: "srv", session_id: "s0", member: None, zip: false })"},
        {"wrong pin", "ok", false, true, "status:error|server certificate fingerprint does not match pin"},
        {"no pin", "ok", true, false,
         "status:error|wss:// needs the server's cert fingerprint (VARNEL_CERT_SHA256, or the app's setting)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Server server(dir.path);
        server.command(std::string(R"({"do":"login","mode":")") + c.mode + "\"}");
        std::map<std::string, std::string> env;
        if (c.pin_set) env["VARNEL_CERT_SHA256"] = c.pin_ok ? server.pin() : std::string(64, 'a');
        // The scheme's case does not matter: this is still a TLS address.
        std::string url = server.url();
        if (!c.pin_set) url = "WSS" + url.substr(3);
        auto runner = start_runner(url, "", {}, env);
        // Waits long enough for a sanitized runner and Python's TLS on a busy machine.
        EXPECT_EQ(line_of(runner->next_prefix("status:", 60s)), "status:connecting");
        EXPECT_EQ(line_of(runner->next_prefix("status:", 60s)), c.want);
        // The delay doubles after each failure; the first retry comes after 1 s.
        EXPECT_EQ(line_of(runner->next_prefix("status:", 60s)), "status:connecting");
        runner->send("stop");
        EXPECT_TRUE(runner->next_prefix("status:stopped", 60s));
        EXPECT_EQ(runner->wait_exit(), 0);
        if (!c.pin_set) {
            EXPECT_FALSE(server.event("conn", 200ms)) << "no connection without a pin";
        }
    }
}

TEST_F(SessionE2E, PlainWebSocketOnlyToLoopbackAndWithoutThePin) {
    Server server(dir.path, /*tls=*/false);
    // A pin that is not even valid: a ws address never looks at it.
    auto runner = start_runner(server.url(false), "", {}, {{"VARNEL_CERT_SHA256", "not a pin"}});
    EXPECT_EQ(line_of(runner->next_prefix("status:")), "status:connecting");
    EXPECT_EQ(line_of(runner->next_prefix("status:")), "status:online");
    runner->send("stop");
    EXPECT_EQ(runner->wait_exit(), 0);

    auto remote = start_runner("ws://192.0.2.1:9/", "", {}, {});
    EXPECT_EQ(line_of(runner->next_prefix("status:stopped")), "status:stopped");
    EXPECT_EQ(line_of(remote->next_prefix("status:")), "status:connecting");
    EXPECT_EQ(line_of(remote->next_prefix("status:")),
              "status:error|plain ws:// is only allowed to this computer; use a wss:// address");
    remote->send("stop");
    EXPECT_EQ(remote->wait_exit(), 0);
}

}  // namespace
}  // namespace varnel::test
