// The browser's life against Debian's Chromium on a private Xvfb, started
// through a VARNEL_BROWSER wrapper: starting, the failure memo, adoption and
// the kills on our profile, closing, shutting down and relaunching.
#include <gtest/gtest.h>
#include <signal.h>

#include <atomic>

#include "core/browser/devtools_commands.hpp"
#include "core/browser/browser_launch.hpp"
#include "core/browser/tests/browser_test_util.hpp"
#include "core/tools/tools.hpp"
#include "testing/child_process.hpp"

namespace varnel::core::inline browser {
namespace {

using namespace std::chrono_literals;
using test::BrowserEnv;
using test::TestRuntime;
using test::process_gone;

// A Chromium started by hand on `profile`, as an earlier run of ours or the
// user would have left it.
class HandStartedBrowser : public test::ChildProcess {
public:
    HandStartedBrowser(const BrowserEnv& env, const std::string& profile, std::optional<uint16_t> port)
        : test::ChildProcess(argv(env, profile, port)) {}

private:
    static std::vector<std::string> argv(const BrowserEnv& env, const std::string& profile,
                                         std::optional<uint16_t> port) {
        std::vector<std::string> a{env.wrapper().string()};
        if (port) a.push_back("--remote-debugging-port=" + std::to_string(*port));
        a.insert(a.end(), {"--user-data-dir=" + profile, "--no-first-run", "about:blank"});
        return a;
    }
};

// Waits until the hand-started browser's endpoint answers.
void wait_until_listening(TestRuntime& rt, uint16_t port) {
    for (int i = 0; i < 120; ++i) {
        if (rt.run(browser_ws_url(port))) return;
        std::this_thread::sleep_for(250ms);
    }
    FAIL() << "the hand-started browser did not listen";
}

bool wait_gone(uint32_t pid) {
    for (int i = 0; i < 100; ++i) {
        if (process_gone(static_cast<pid_t>(pid))) return true;
        std::this_thread::sleep_for(50ms);
    }
    return false;
}

// The processes still naming `needle` once they had 5 s to go: a child killed
// with the tree is listed until the kernel has torn it down, which a loaded
// machine can take a moment to do.
std::string left_naming(const std::string& needle) {
    std::string left = test::processes_naming(needle);
    for (int i = 0; i < 100 && !left.empty(); ++i) {
        std::this_thread::sleep_for(50ms);
        left = test::processes_naming(needle);
    }
    return left;
}

TEST(BrowserProcessLine, ParsesPidPortAndProfile) {
    const std::string profile = "/home/u/.local/share/varnel/browser";
    struct Case {
        std::string line;
        std::optional<uint32_t> pid;
        std::optional<uint16_t> port;
    } cases[] = {
        {"4120 \"/opt/chrome\" --remote-debugging-port=50123 --user-data-dir=" + profile, 4120, 50123},
        {"  +4120 /opt/chrome --user-data-dir=" + profile + " --remote-debugging-port=+80\t", 4120, 80},
        {"4120 /opt/chrome --user-data-dir=" + profile + " --type=renderer", std::nullopt, std::nullopt},
        {"4120", std::nullopt, std::nullopt},
        {"-4120 /opt/chrome --user-data-dir=" + profile, std::nullopt, std::nullopt},
        {"4294967296 /opt/chrome --user-data-dir=" + profile, std::nullopt, std::nullopt},
        {"4120 /opt/chrome --remote-debugging-port=70000 --user-data-dir=" + profile, 4120, std::nullopt},
        {"4120 /opt/chrome --remote-debugging-port= --user-data-dir=" + profile, 4120, std::nullopt},
        // Only the first port argument counts.
        {"4120 /opt/chrome --remote-debugging-port=x --remote-debugging-port=9 --user-data-dir=" + profile, 4120,
         std::nullopt},
        {"4120 /opt/chrome --user-data-dir=/HOME/U/.local/share/varnel/browser", std::nullopt, std::nullopt},
        {"4120 /opt/chrome " + profile, std::nullopt, std::nullopt},
        // A loose test: the listing adds the exact one.
        {"4120 /opt/chrome --user-data-dir=" + profile + "-other", 4120, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        auto p = parse_browser_process(c.line, profile);
        ASSERT_EQ(p.has_value(), c.pid.has_value());
        if (!p) continue;
        EXPECT_EQ(p->pid, *c.pid);
        EXPECT_EQ(p->port, c.port);
    }
}

TEST(BrowserLaunch, FindsTheBrowserAndAPrivateProfile) {
    TestRuntime rt;
    BrowserEnv env;
    EXPECT_EQ(find_browser(), env.wrapper().string());
    {
        test::ScopedEnv empty("VARNEL_BROWSER", "");
        EXPECT_EQ(find_browser(), "/usr/bin/chromium");  // the first candidate installed here
        // Along PATH, name by name: the earlier name wins over an earlier folder.
        const auto a = env.dir() / "a", b = env.dir() / "b", none = env.dir() / "none";
        for (const auto& d : {a, b, none}) std::filesystem::create_directories(d);
        auto put = [](const std::filesystem::path& p, mode_t mode) {
            test::put_file(p, "#!/bin/sh\n");
            ::chmod(p.c_str(), mode);
        };
        put(a / "microsoft-edge", 0755);
        put(a / "chromium", 0755);
        put(b / "google-chrome-stable", 0755);
        put(a / "google-chrome", 0644);  // not executable: passed over
        std::filesystem::create_directories(b / "google-chrome");  // a folder: passed over
        struct Case {
            std::string path;
            std::optional<std::string> found;
        } cases[] = {
            {a.string() + ":" + b.string(), (b / "google-chrome-stable").string()},
            {"relative:" + a.string(), (a / "chromium").string()},
            {a.string(), (a / "chromium").string()},
            {b.string() + "::" + a.string(), (b / "google-chrome-stable").string()},
            {none.string(), std::nullopt},
            {"", std::nullopt},
        };
        bool fixed_places = false;
        for (const char* f : {"/opt/google/chrome/chrome", "/opt/microsoft/msedge/msedge", "/snap/bin/chromium"})
            fixed_places = fixed_places || std::filesystem::exists(f);
        for (const auto& c : cases) {
            SCOPED_TRACE(c.path);
            test::ScopedEnv path("PATH", c.path);
            if (c.found || !fixed_places) {
                EXPECT_EQ(find_browser(), c.found);
            }
        }
    }
    EXPECT_EQ(browser_profile_dir(), env.profile());
    {
        test::ScopedEnv relative("XDG_DATA_HOME", "relative/data");
        test::ScopedEnv home("HOME", env.dir().string());
        EXPECT_EQ(browser_profile_dir(), env.dir() / ".local/share/varnel/browser");
    }
    // No home: the temporary folder, under this user's own name.
    const auto tmp = env.dir() / "tmp";
    std::filesystem::create_directories(tmp);
    test::ScopedEnv relative("XDG_DATA_HOME", "relative/data");
    test::ScopedEnv home("HOME", "");
    test::ScopedEnv tmpdir("TMPDIR", tmp.string());
    const auto fallback = tmp / ("varnel-" + std::to_string(::getuid())) / "browser";
    EXPECT_EQ(browser_profile_dir(), fallback);
    // Made by someone who lets others write in it: not used.
    std::filesystem::create_directories(fallback.parent_path());
    ::chmod(fallback.parent_path().c_str(), 0777);
    EXPECT_EQ(rt.error_of(ensure_browser()),
              "the browser profile folder " + fallback.string() + " is not private to this user");
}

TEST(BrowserLaunch, AFailedStartIsRepeatedForTwentySecondsWithoutATry) {
    TestRuntime rt;
    BrowserEnv env;
    test::ScopedEnv missing("VARNEL_BROWSER", (env.dir() / "no-such-browser").string());
    // A clock that stands still between steps, so ages are exact.
    const auto base = std::chrono::steady_clock::now();
    std::atomic<int64_t> offset_ms{0};
    set_browser_clock([&] { return base + std::chrono::milliseconds(offset_ms.load()); });
    const std::string first = "starting " + (env.dir() / "no-such-browser").string();
    const std::string repeated = first + "  (not trying again for a moment)";
    struct Step {
        int64_t at_ms;  // since the first failure, on the settable clock
        const std::string& expected;
    } steps[] = {
        {0, first},
        {5000, repeated},
        {19900, repeated},  // 19 whole seconds; a repeat does not refresh the memo
        {20000, first},     // a new try, recorded anew
        {39900, repeated},
        {40100, first},
    };
    for (const auto& s : steps) {
        SCOPED_TRACE(s.at_ms);
        offset_ms = s.at_ms;
        // Every tool but browser_close starts the browser first, whatever its name and arguments.
        EXPECT_EQ(rt.error_of(run_browser_tool("browser_open", nullptr)), s.expected);
    }
}

TEST(BrowserLaunch, ABrowserThatExitsAtOnceIsReportedWithoutWaiting) {
    TestRuntime rt;
    BrowserEnv env;
    env.set_wrapper("#!/bin/sh\nexit 0\n");
    EXPECT_EQ(rt.error_of(ensure_browser()),
              "another Chrome or Edge is already using Quarn's browser profile and could not be reached; close every "
              "Chrome window Quarn opened earlier, then try again");
}

TEST(BrowserLaunch, TwoCallsAtOnceStartOneBrowserWithTheExactArguments) {
    TestRuntime rt;
    BrowserEnv env;
    auto a = rt.start(ensure_browser());
    auto b = rt.start(ensure_browser());
    auto first = a.get();
    auto second = b.get();
    EXPECT_EQ(first, second);
    auto running = list_profile_browsers();
    ASSERT_EQ(running.size(), 1u);
    EXPECT_EQ(running[0].pid, first->process_id);
    EXPECT_TRUE(running[0].port.has_value());
    EXPECT_TRUE(first->child.has_value());
    EXPECT_EQ(env.last_arguments(), "--remote-debugging-port=" + std::to_string(*running[0].port) +
                                        "\n--user-data-dir=" + env.profile().string() +
                                        "\n--no-first-run\n--no-default-browser-check\n--disable-sync\n"
                                        "--disable-background-networking\n--disable-background-mode\n"
                                        "--disable-features=Translate,MediaRouter\n--window-size=1280,900\n"
                                        "--new-window\nabout:blank\n");
    struct stat st;
    ASSERT_EQ(::stat(env.profile().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    // A live browser in the slot is handed out again.
    EXPECT_EQ(rt.run(ensure_browser()), first);
    first.reset();
    second.reset();
}

TEST(BrowserLaunch, CloseAndShutdownLeaveNoProcessOfTheProfile) {
    TestRuntime rt;
    BrowserEnv env;
    const std::string profile = env.profile().string();
    // With nothing running, closing sends and kills nothing.
    EXPECT_EQ(json::to_string(rt.run(run_browser_tool("browser_close", nullptr))), R"({"text":"browser closed"})");

    uint32_t pid = rt.run(ensure_browser())->process_id;
    EXPECT_NE(test::processes_naming(profile), "");
    EXPECT_EQ(json::to_string(rt.run(run_browser_tool("browser_close", nullptr))), R"({"text":"browser closed"})");
    EXPECT_TRUE(wait_gone(pid));
    EXPECT_EQ(left_naming(profile), "");

    pid = rt.run(ensure_browser())->process_id;
    shutdown_browser();
    EXPECT_TRUE(wait_gone(pid));
    EXPECT_EQ(left_naming(profile), "");
}

TEST(BrowserLaunch, AKilledBrowserIsRelaunchedByTheNextCall) {
    TestRuntime rt;
    BrowserEnv env;
    auto first = rt.run(ensure_browser());
    const uint32_t pid = first->process_id;
    ::kill(static_cast<pid_t>(pid), SIGKILL);
    // A killed process takes a moment to go with all its threads; then the
    // exit or the end of the connection marks the session dead.
    for (int i = 0; i < 200 && browser_alive(*first); ++i) std::this_thread::sleep_for(50ms);
    ASSERT_FALSE(browser_alive(*first));
    auto second = rt.run(ensure_browser());
    EXPECT_NE(second, first);
    EXPECT_NE(second->process_id, pid);
    EXPECT_EQ(rt.error_of(cdp_call(first, "Browser.getVersion", json::Value::object(), std::nullopt)),
              "the browser was closed");
    first.reset();
    second.reset();
}

TEST(BrowserAdoption, ABrowserOfOurProfileWithAPortIsAdopted) {
    TestRuntime rt;
    BrowserEnv env;
    const uint16_t port = free_debug_port();
    HandStartedBrowser hand(env, env.profile().string(), port);
    wait_until_listening(rt, port);
    auto session = rt.run(ensure_browser());
    EXPECT_EQ(session->process_id, static_cast<uint32_t>(hand.pid()));
    EXPECT_FALSE(session->child.has_value());
    session.reset();
    // Closing ends an adopted browser too.
    rt.run(run_browser_tool("browser_close", nullptr));
    EXPECT_TRUE(wait_gone(static_cast<uint32_t>(hand.pid())));
}

TEST(BrowserAdoption, ABrowserOfOurProfileWithoutAPortIsReplaced) {
    TestRuntime rt;
    BrowserEnv env;
    HandStartedBrowser hand(env, env.profile().string(), std::nullopt);
    // Its main process must be up before the listing looks for it.
    for (int i = 0; i < 100 && list_profile_browsers().empty(); ++i) std::this_thread::sleep_for(50ms);
    ASSERT_EQ(list_profile_browsers().size(), 1u);
    auto session = rt.run(ensure_browser());
    EXPECT_TRUE(wait_gone(static_cast<uint32_t>(hand.pid())));
    EXPECT_NE(session->process_id, static_cast<uint32_t>(hand.pid()));
    EXPECT_TRUE(session->child.has_value());
    session.reset();
}

TEST(BrowserAdoption, ABrowserOnAProfileThatOnlyContainsOursIsLeftAlone) {
    TestRuntime rt;
    BrowserEnv env;
    const uint16_t port = free_debug_port();
    HandStartedBrowser other(env, env.profile().string() + "-other", port);
    wait_until_listening(rt, port);
    EXPECT_TRUE(list_profile_browsers().empty());
    auto session = rt.run(ensure_browser());
    EXPECT_NE(session->process_id, static_cast<uint32_t>(other.pid()));
    kill_process_tree(static_cast<uint32_t>(other.pid()));
    session.reset();
    rt.run(run_browser_tool("browser_close", nullptr));
    EXPECT_FALSE(process_gone(other.pid()));
    EXPECT_TRUE(rt.run(browser_ws_url(port)).has_value());
}

TEST(BrowserTools, EveryOtherNameStartsTheBrowserBeforeItIsRefused) {
    TestRuntime rt;
    BrowserEnv env;
    // As the application's set-up does: the tools reach the browser through this seam.
    set_browser_tool_handler(run_browser_tool);
    for (const char* name : {"browser_", "browser_zoom", "browser_Close"}) {
        SCOPED_TRACE(name);
        ToolCall call;
        call.name = name;
        call.root = env.dir();
        EXPECT_EQ(rt.error_of(run_device_tool(std::move(call))), std::string("unknown browser tool ") + name);
        EXPECT_EQ(list_profile_browsers().size(), 1u);
    }
}

}  // namespace
}  // namespace varnel::core::browser
