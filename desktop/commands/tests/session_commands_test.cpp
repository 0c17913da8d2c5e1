// The session control commands in process: what `start` stores and when, the
// device root it makes, and the switches. The device loops here dial a port
// where nothing listens; the scripted server's tests are in desktop/tests.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "core/base/settings.hpp"
#include "core/session/hooks.hpp"
#include "core/session/session.hpp"
#include "core/session/tls.hpp"
#include "core/tools/exec.hpp"
#include "core/tools/tools.hpp"
#include "desktop/commands/tests/test_app.hpp"
#include "testing/test_util.hpp"

namespace varnel::test {
namespace {

using namespace varnel::desktop;

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A loopback address where nothing listens: every attempt fails at once.
std::string closed_url() {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    ::close(fd);
    return "ws://127.0.0.1:" + std::to_string(ntohs(a.sin_port)) + "/";
}

std::string start_args(const std::string& url, const std::string& root, const std::string& pin,
                       const std::string& more = "") {
    return R"({"url":)" + json::to_string(json::Value(url)) + R"(,"invite":"","root":)" +
           json::to_string(json::Value(root)) + R"(,"pin":)" + json::to_string(json::Value(pin)) + more + "}";
}

bool wait_for(const std::function<bool()>& cond, std::chrono::milliseconds limit = 15s) {
    for (auto end = std::chrono::steady_clock::now() + limit; std::chrono::steady_clock::now() < end;) {
        if (cond()) return true;
        std::this_thread::sleep_for(20ms);
    }
    return cond();
}

class SessionCommands : public ::testing::Test {
protected:
    void SetUp() override {
        ::setenv("HOME", dir.path.c_str(), 1);
        ::setenv("VARNEL_KEY_FILE", key.c_str(), 1);
        ::unsetenv("VARNEL_CERT_SHA256");
    }
    // The commands set process-wide switches; the next case starts clean.
    void TearDown() override { varnel::core::reset_settings_for_tests(); }
    varnel::test::TempDir dir;
    std::string key = (dir.path / "device.key").string();
    Commands c;
};

TEST_F(SessionCommands, StartStoresItsSettingsOnlyWhenItGoesAhead) {
    const std::string pin(64, 'a');
    const std::string url = closed_url();
    EXPECT_EQ(core::connect_timeout(), 15u) << "a fresh program";
    ASSERT_EQ(c.call("start", start_args(url, (dir.path / "r1").string(), "  " + pin + "\t",
                                         R"(,"wait":1,"profile":"p1")")),
              "null");
    EXPECT_EQ(c.call("is_running"), "true");
    EXPECT_EQ(core::connect_timeout(), 5u);
    EXPECT_EQ(core::cert_pin(), pin);
    // The loop loads the profile's key before each attempt.
    const fs::path p1 = key + ".device-key-p1", p2 = key + ".device-key-p2";
    ASSERT_TRUE(wait_for([&] { return fs::exists(p1); }));

    // Refused while running: nothing of it is stored.
    EXPECT_EQ(c.call("start", start_args(url, (dir.path / "r2").string(), std::string(64, 'b'),
                                         R"(,"wait":100000,"profile":"p2")")),
              "error: already running — stop first");
    EXPECT_EQ(core::connect_timeout(), 5u);
    EXPECT_EQ(core::cert_pin(), pin);
    EXPECT_FALSE(fs::exists(dir.path / "r2"));
    // The loop's next attempt still loads the first profile's key.
    fs::remove(p1);
    ASSERT_TRUE(wait_for([&] { return fs::exists(p1) || fs::exists(p2); }));
    EXPECT_TRUE(fs::exists(p1));
    EXPECT_FALSE(fs::exists(p2));

    // Stop: not running at once, while the old loop still winds down.
    EXPECT_EQ(c.call("stop"), "null");
    EXPECT_EQ(c.call("is_running"), "false");
    EXPECT_EQ(c.call("stop"), "null");

    // A root that cannot be made: refused, nothing stored, nothing running.
    std::ofstream(dir.path / "file") << "x";
    EXPECT_EQ(c.call("start", start_args(url, (dir.path / "file" / "sub").string(), "",
                                         R"(,"wait":100000)")),
              "error: create root: Not a directory");
    EXPECT_EQ(c.call("is_running"), "false");
    EXPECT_EQ(core::connect_timeout(), 5u);
    EXPECT_EQ(core::cert_pin(), pin);

    // A root of spaces is "Quarn Cloud" in the home folder, made when missing;
    // an empty pin is none; a wait above 600 stores 600.
    EXPECT_EQ(c.call("start", start_args(url, "   ", " ", R"(,"wait":100000)")), "null");
    EXPECT_TRUE(fs::is_directory(dir.path / "Quarn Cloud"));
    EXPECT_EQ(core::cert_pin(), std::nullopt);
    EXPECT_EQ(core::connect_timeout(), 600u);
    // Without a wait (missing or null) the time-out stays.
    for (const char* wait : {"", R"(,"wait":null)"}) {
        EXPECT_EQ(c.call("stop"), "null");
        EXPECT_EQ(c.call("start", start_args(url, (dir.path / "r3").string(), "", wait)), "null");
        EXPECT_EQ(core::connect_timeout(), 600u);
    }
    // Refused before anything happens: a wait that is not an unsigned integer.
    EXPECT_EQ(c.call("stop"), "null");
    EXPECT_EQ(c.call("start", start_args(url, (dir.path / "r4").string(), "", R"(,"wait":2.5)")).rfind(
                  "error: invalid arguments for start: \"wait\"", 0),
              0u);
    EXPECT_FALSE(fs::exists(dir.path / "r4"));
}

TEST_F(SessionCommands, TheDeviceRootIsCanonicalAndKept) {
    fs::create_directories(dir.path / "real");
    fs::create_directory_symlink(dir.path / "real", dir.path / "link");
    const fs::path real = fs::canonical(dir.path / "real");
    ASSERT_EQ(c.call("start", start_args(closed_url(), " " + (dir.path / "link").string() + "  ", "")), "null");
    EXPECT_EQ(core::device_root(), real);
    // A relative root counts from the working folder.
    c.call("stop");
    ASSERT_EQ(::chdir(real.c_str()), 0);
    EXPECT_EQ(c.call("start", start_args(closed_url(), "rel/dir", "")), "null");
    EXPECT_EQ(core::device_root(), real / "rel" / "dir");
    EXPECT_TRUE(fs::is_directory(real / "rel" / "dir"));
}

TEST_F(SessionCommands, SwitchesAndTheMemberName) {
    // Consent modes: trimmed and lower-cased; a bad one changes nothing and is quoted as sent.
    struct Mode {
        const char* text;
        std::string want;
        uint8_t mode;
    };
    for (const Mode& m : std::vector<Mode>{{" ASK-EXEC ", "null", 1},
                                           {"", "null", 0},
                                           {"All", "null", 2},
                                           {"never", "error: unknown permission mode \"never\"", 2},
                                           {" Never ", "error: unknown permission mode \" Never \"", 2},
                                           {"skip", "null", 0}}) {
        SCOPED_TRACE(m.text);
        EXPECT_EQ(c.call("set_consent", R"({"mode":)" + json::to_string(json::Value(m.text)) + "}"), m.want);
        EXPECT_EQ(c.state.consent->mode_byte(), m.mode);
    }

    // The boolean switches reach their stores.
    c.call("set_consent_deny", R"({"on":true})");
    EXPECT_TRUE(c.state.consent->deny_on());
    c.call("set_keep_running", R"({"on":true})");
    EXPECT_TRUE(c.state.keep_running.load());
    c.call("set_hooks", R"({"on":true})");
    EXPECT_TRUE(core::hooks_enabled());
    c.call("set_writes_in_folder", R"({"on":true})");
    EXPECT_TRUE(core::writes_in_folder_flag());
    c.call("set_network", R"({"allowed":false})");
    EXPECT_FALSE(core::commands_may_use_network());

    // The member name: trimmed, at most 40 characters (not bytes), spaces alone store none.
    struct Name {
        std::string given;
        std::optional<std::string> stored;
    };
    std::string e40;
    for (int i = 0; i < 40; ++i) e40 += "é";
    for (const Name& n : std::vector<Name>{{"  Ann \u3000", "Ann"},
                                           {std::string(50, 'x'), std::string(40, 'x')},
                                           {e40 + "éééé", e40},
                                           {" \t ", std::nullopt}}) {
        core::set_pending_member_name("previous");
        EXPECT_EQ(c.call("set_member_name", R"({"name":)" + json::to_string(json::Value(n.given)) + "}"), "null");
        EXPECT_EQ(core::take_pending_member_name(), n.stored) << n.given;
    }

    // Nothing running: the loop's buttons do nothing; an unknown consent id sends nothing.
    for (const char* cmd : {"pause", "resume", "network_back", "stop"}) EXPECT_EQ(c.call(cmd), "null") << cmd;
    EXPECT_EQ(c.call("consent_reply", R"({"id":7,"allow":true})"), "null");
    EXPECT_EQ(c.call("consent_reply", R"({"id":"7","allow":true})").rfind("error: invalid arguments", 0), 0u);

    // quit_app ends through the application's exit path with 0.
    EXPECT_EQ(c.call("quit_app"), "null");
    EXPECT_EQ(c.app.exit_code, 0);
}

}  // namespace
}  // namespace varnel::test
