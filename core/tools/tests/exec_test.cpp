// exec with real bash and real programs.
#include "core/tools/exec.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <random>
#include <thread>

#include "core/base/settings.hpp"
#include "core/tools/consent_gate.hpp"
#include "testing/tool_test_util.hpp"
#include "core/tools/tools.hpp"

// POSIX leaves this declaration to the program. The start value test copies the list for the
// process it spawns.
extern char** environ;

using namespace varnel;
using namespace varnel::core;
using varnel::test::error_of;
using varnel::test::file_bytes;
using varnel::test::process_gone;
using varnel::test::run_sync;
using varnel::test::TempDir;

namespace {

// The refusal is compared word for word, so a change of the tool's text has to be made here as
// well.
const std::string kNetworkOff =
    "network is switched off for commands and this machine has no sandbox to enforce it, so commands are disabled; "
    "file tools still work";

// Covers the command form with the default access of the test helper. Tests that need max_output,
// the program form or another access build their call themselves.
json::Value bash(const TempDir& dir, std::string command) {
    json::Value a = json::Value::object();
    a["command"] = std::move(command);
    return run_sync(run_device_tool(test::tool_call("exec", dir.path, std::move(a))));
}

// Sets an environment variable for one scope.
struct ScopedEnv {
    // Kept for the destructor, which has to address the same variable.
    std::string name;
    // Empty when the variable did not exist, so that the destructor removes it again instead of
    // leaving it set to an empty text.
    std::optional<std::string> old;
    // A null value unsets the variable for the scope. The old value is copied into a string first,
    // because setenv may invalidate the pointer that getenv returned.
    ScopedEnv(std::string n, const char* value) : name(std::move(n)) {
        if (const char* o = std::getenv(name.c_str())) old = o;
        if (value) ::setenv(name.c_str(), value, 1);
        else ::unsetenv(name.c_str());
    }
    // Objects in one scope are destroyed in reverse order, so nested changes of the same variable
    // unwind correctly. The environment belongs to the whole process, so no other thread should be
    // reading it meanwhile.
    ~ScopedEnv() {
        if (old) ::setenv(name.c_str(), old->c_str(), 1);
        else ::unsetenv(name.c_str());
    }
};

// A killed process disappears a little after the signal is sent, so this polls for about 2
// seconds, 100 times 20 ms, before giving up.
bool gone_soon(pid_t pid) {
    for (int i = 0; i < 100; ++i) {
        if (process_gone(pid)) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

// The limit is split into two equal halves: 16384 keeps 8192 bytes at either end, and of 16385
// bytes one is omitted. The marker comes on top of the limit, and a text of exactly the limit
// stays whole.
TEST(CutHeadTail, KeepsHeadAndTailAroundTheMarker) {
    const std::string a16385(16385, 'a');
    CutText c = cut_head_tail(a16385, 16384);
    EXPECT_TRUE(c.truncated);
    EXPECT_EQ(c.text, std::string(8192, 'a') + "\n…[1 bytes omitted]…\n" + std::string(8192, 'a'));

    c = cut_head_tail(std::string(16384, 'b'), 16384);
    EXPECT_FALSE(c.truncated);
    EXPECT_EQ(c.text, std::string(16384, 'b'));

    // An odd limit loses its last byte.
    std::string five = std::string(2000, 'h') + std::string(1000, 'm') + std::string(2000, 't');
    // Half of 4001 is 2000, so 4000 of the 5000 bytes are kept and 1000 omitted.
    c = cut_head_tail(five, 4001);
    EXPECT_EQ(c.text, std::string(2000, 'h') + "\n…[1000 bytes omitted]…\n" + std::string(2000, 't'));

    // A character split at either cut becomes U+FFFD; other bad bytes too.
    c = cut_head_tail("ab\xC3\xA9" "cd\xC3\xA9" "ef", 6);
    // Three of the ten bytes stay at each end, and each cut falls inside an é. The 4 omitted bytes
    // are counted in the raw input, before the replacement marks go in. The literals are split
    // because c, d, e and f would otherwise be read as part of the hex escape before them.
    EXPECT_EQ(c.text, "ab\xEF\xBF\xBD\n…[4 bytes omitted]…\n\xEF\xBF\xBD" "ef");
    // Bad bytes are replaced even when nothing is cut.
    EXPECT_EQ(cut_head_tail("x\xFFy", 100).text, "x\xEF\xBF\xBDy");
}

// HeadTail sees the output piece by piece and cannot know its length in advance, so cut_head_tail
// on the complete text serves as the reference.
TEST(CutHeadTail, StreamingGivesTheSameAnswerAsTheWhole) {
    std::mt19937 rng(11);
    for (size_t limit : {4000u, 4001u, 16384u}) {
        // The lengths crowd around the limit, where the answer changes from the whole text to a
        // cut one. The long ones push many bytes through the tail.
        for (size_t n : {size_t{0}, limit - 1, limit, limit + 1, limit + 2, 3 * limit + 7, size_t{300000}}) {
            std::string data(n, '\0');
            for (auto& ch : data) ch = static_cast<char>('a' + rng() % 26);
            HeadTail ht(limit);
            for (size_t at = 0; at < n;) {
                // A piece may be empty or larger than the whole limit; both must work.
                size_t len = std::min<size_t>(n - at, rng() % (limit + 100));
                ht.append(std::string_view(data).substr(at, len));
                at += len;
            }
            CutText want = cut_head_tail(data, limit);
            CutText got = ht.finish();
            EXPECT_EQ(got.text, want.text) << limit << " " << n;
            EXPECT_EQ(got.truncated, want.truncated);
            // The total includes the omitted bytes.
            EXPECT_EQ(ht.total(), n);
        }
    }
}

// A time-out given with the call is held between 10 and 3600 seconds, while one from the
// environment may lie outside that range: 0 becomes 1, +7 stays 7 and 7200 stays 7200. Text that
// is not wholly a number, or one too large for 64 bits, falls back to 120.
TEST(ExecLimits, TimeOutsAndOutputLimits) {
    EXPECT_EQ(exec_timeout_seconds(1), 10u);
    EXPECT_EQ(exec_timeout_seconds(100000), 3600u);
    EXPECT_EQ(exec_timeout_seconds(300), 300u);
    struct Case {
        const char* value;
        uint64_t want;
    } cases[] = {{nullptr, 120}, {"0", 1},     {"abc", 120}, {" 30", 120},  {"+7", 7}, {"-5", 120},
                 {"7200", 7200}, {"", 120},    {"5x", 120},  {"18446744073709551616", 120}, {"++5", 120}};
    for (auto c : cases) {
        // The variable changes between the calls of one process, so this also shows that its value
        // is read at every call and not kept.
        ScopedEnv env("VARNEL_EXEC_TIMEOUT", c.value);
        EXPECT_EQ(exec_timeout_seconds(std::nullopt), c.want) << (c.value ? c.value : "(none)");
    }
    // The default is 16384, and given values are clamped to 4000 through 128000.
    EXPECT_EQ(output_limit(std::nullopt), 16384u);
    EXPECT_EQ(output_limit(10), 4000u);
    EXPECT_EQ(output_limit(1000000), 128000u);
    json::Value a = json::Value::object();
    // A number written as a string does not count as one, so the default applies rather than
    // 20000.
    a["max_output"] = "20000";
    EXPECT_EQ(output_limit(u64_arg(a, "max_output")), 16384u);
}

TEST(ExecLaunch, CommandAndProgramForms) {
    json::Value a = json::Value::object();
    a["command"] = "date; echo 'x y'";
    // When both forms are present, command wins.
    a["cmd"] = "ignored";
    Launch l = exec_launch(a);
    // The two options keep bash from reading start-up files, so the user's shell set-up cannot
    // alter a command.
    EXPECT_EQ(l.argv, (std::vector<std::string>{"bash", "--noprofile", "--norc", "-c", "date; echo 'x y'"}));
    EXPECT_EQ(l.summary, "date; echo 'x y'");

    json::Value b = json::Value::object();
    b["cmd"] = "git";
    // The 5 is dropped because it is not a string; the other arguments keep their order.
    b["args"] = json::Array{"status", 5, "--short"};
    l = exec_launch(b);
    EXPECT_EQ(l.argv, (std::vector<std::string>{"git", "status", "--short"}));
    EXPECT_EQ(l.summary, "git status --short");

    json::Value c = json::Value::object();
    // A command that is not a string counts as absent, so the error asks for cmd, the other form.
    // It stays in place below, where cmd then takes effect.
    c["command"] = 5;
    TempDir d;
    EXPECT_EQ(error_of(run_device_tool(test::tool_call("exec", d.path, c))), "missing arg: cmd");
    EXPECT_EQ(error_of(run_device_tool(test::tool_call("exec", d.path, nullptr))), "missing arg: cmd");
    c["cmd"] = "echo";
    c["args"] = "not an array";
    EXPECT_EQ(exec_launch(c).argv, (std::vector<std::string>{"echo"}));
}

// Matching ignores case and looks for the telling words anywhere in the name, so MONKEY_PATH is
// caught for the KEY inside it. Losing a harmless variable is the accepted price.
TEST(ExecEnvironment, SecretNames) {
    for (const char* n : {"Api_Key", "NPM_TOKEN", "VARNEL_HOME", "DB_PASSWD", "MONKEY_PATH", "SERVICE_TOKEN",
                          "my_secret", "PASSWORD", "aws_credentials", "varnel_x"})
        EXPECT_TRUE(is_secret_env_name(n)) << n;
    // VARNELX lacks the underscore of the VARNEL_ prefix, and KE_Y and PASSWRD merely resemble the
    // words looked for.
    for (const char* n : {"PATH", "HOME", "USERPROFILE", "VARNELX", "KE_Y", "PASSWRD", "LANG"})
        EXPECT_FALSE(is_secret_env_name(n)) << n;
}

TEST(Exec, RealCommands) {
    TempDir d;
    {
        // A non-zero exit code is an ordinary result, not an error of the tool. Without a cut
        // there is no truncated field.
        json::Value v = bash(d, "echo 'went wrong' >&2; exit 3");
        EXPECT_EQ(json::to_string(v), R"({"code":3,"sandboxed":false,"stderr":"went wrong\n","stdout":""})");
    }
    {
        json::Value v = bash(d, "head -c 16385 /dev/zero | tr '\\0' a");
        EXPECT_EQ(v.get("stdout")->as_string(),
                  std::string(8192, 'a') + "\n…[1 bytes omitted]…\n" + std::string(8192, 'a'));
        EXPECT_TRUE(v.get("truncated")->as_bool());
        EXPECT_EQ(v.get("code")->as_uint(), 0u);
    }
    {
        // The limit applies per stream; a given limit is clamped.
        json::Value a = json::Value::object();
        a["command"] = "head -c 5000 /dev/zero | tr '\\0' e >&2; printf 12345";
        // The 10 is raised to 4000, so 2000 bytes of the 5000 on standard error stay at either
        // end, while the 5 bytes on standard output pass uncut.
        a["max_output"] = 10;
        json::Value v = run_sync(run_device_tool(test::tool_call("exec", d.path, a)));
        EXPECT_EQ(v.get("stdout")->as_string(), "12345");
        EXPECT_EQ(v.get("stderr")->as_string(),
                  std::string(2000, 'e') + "\n…[1000 bytes omitted]…\n" + std::string(2000, 'e'));
    }
    {
        // The program form, in the tool root, with nothing on standard input.
        json::Value a = json::Value::object();
        a["cmd"] = "bash";
        // With -c, bash takes the next arguments as $0 and $1, so "one two" arriving in one piece
        // shows that no shell splits the arguments. The cat ends at once only if standard input is
        // empty; otherwise the call would hang until its time-out.
        a["args"] = json::Array{"-c", "pwd; cat; echo \"$0|$1\"", "zero", "one two"};
        json::Value v = run_sync(run_device_tool(test::tool_call("exec", d.path, a)));
        EXPECT_EQ(v.get("stdout")->as_string(), d.path.string() + "\nzero|one two\n");
    }
    {
        // Killed by a signal: 128 + its number.
        EXPECT_EQ(bash(d, "kill -TERM $$").get("code")->as_uint(), 128u + SIGTERM);
    }
    {
        json::Value a = json::Value::object();
        a["cmd"] = "no-such-program-here";
        // A program that cannot be started is an error with the system's text, unlike a command
        // that runs and fails, which yields a code.
        EXPECT_EQ(error_of(run_device_tool(test::tool_call("exec", d.path, a))), "No such file or directory");
        a["cmd"] = (d / "not-executable").string();
        test::put_file(d / "not-executable", "#!/bin/sh\n");
        EXPECT_EQ(error_of(run_device_tool(test::tool_call("exec", d.path, a))), "Permission denied");
    }
}

TEST(Exec, SecretsStayOutOfTheChild) {
    TempDir d;
    ScopedEnv e1("Api_Key", "k1"), e2("NPM_TOKEN", "k2"), e3("VARNEL_HOME", "k3"), e4("DB_PASSWD", "k4"),
        e5("PLAIN_SETTING", "kept");
    std::string out = bash(d, "env").get("stdout")->as_string();
    // The line break in front ties the match to the start of a line, so the same letters inside a
    // longer name or a value do not count.
    for (const char* n : {"Api_Key=", "NPM_TOKEN=", "VARNEL_HOME=", "DB_PASSWD="})
        EXPECT_EQ(out.find(std::string("\n") + n), std::string::npos) << n;
    EXPECT_NE(out.find("PATH="), std::string::npos);
    EXPECT_NE(out.find("PLAIN_SETTING=kept\n"), std::string::npos);
}

TEST(Exec, TimeOutKillsTheWholeGroup) {
    TempDir d;
    // Set through the environment because a time-out given with the call cannot go below 10
    // seconds.
    ScopedEnv t("VARNEL_EXEC_TIMEOUT", "1");
    // The background sleep is a child of bash, not of this program. Its process id goes into a
    // file in the tool root, since the output of a killed command is not returned.
    json::Value v = bash(d, "sleep 30 & echo $! > grandchild; echo started; sleep 30");
    EXPECT_EQ(json::to_string(v),
              R"({"code":null,"error":"killed after 1s; run long jobs with background: true and check them with job_output","sandboxed":false,"timed_out":true})");
    pid_t grandchild = std::stoi(file_bytes(d / "grandchild"));
    // Killing bash alone would leave this sleep running for its 30 seconds.
    EXPECT_TRUE(gone_soon(grandchild));
}

TEST(Exec, NetworkSwitches) {
    TempDir d;
    json::Value a = json::Value::object();
    a["command"] = "echo hi";
    // Two independent switches, and either one being off is enough to refuse commands, at all
    // three access levels.
    for (int which = 0; which < 2; ++which) {
        if (which == 0) set_network_switch(false);
        else set_policy_network(false);
        EXPECT_FALSE(commands_may_use_network());
        for (auto access : {ToolAccess::Full, ToolAccess::Read, ToolAccess::Root})
            EXPECT_EQ(error_of(run_device_tool(test::tool_call("exec", d.path, a, access))), kNetworkOff);
        // The owner is asked first: a decline wins over the network text.
        auto ask = test::owner_declines();
        EXPECT_EQ(error_of(run_device_tool(test::tool_call("exec", d.path, a, ToolAccess::Full, ask))), consent_decline_text("exec"));
        // Both are global to the process; left off, they would make later tests that run commands
        // fail.
        set_network_switch(true);
        set_policy_network(true);
    }
    EXPECT_TRUE(commands_may_use_network());
    EXPECT_EQ(run_sync(run_device_tool(test::tool_call("exec", d.path, a, ToolAccess::Root))).get("stdout")->as_string(), "hi\n");
}

// The start value of the owner's switch, read once per process: checked in a
// fresh copy of this program with the variable set.
TEST(Exec, NetworkSwitchStartValue) {
    // This branch runs in the spawned copy. The variable both selects it and carries the expected
    // answer, and the return keeps the copy from spawning further ones.
    if (const char* want = std::getenv("VARNEL_TEST_EXPECT_NETWORK")) {
        EXPECT_EQ(commands_may_use_network(), std::string_view(want) == "on");
        set_network_switch(true);  // an explicit choice overrides the start value
        EXPECT_TRUE(commands_may_use_network());
        return;
    }
    // Just the exact text off switches the network off; another case or a leading space leaves it
    // on.
    struct Case {
        const char* value;
        const char* want;
    } cases[] = {{"off", "off"}, {"OFF", "on"}, {" off", "on"}, {"on", "on"}};
    for (auto c : cases) {
        std::vector<std::string> env_text;
        for (char** e = environ; *e; ++e) env_text.emplace_back(*e);
        env_text.push_back(std::string("VARNEL_SANDBOX_NET=") + c.value);
        env_text.push_back(std::string("VARNEL_TEST_EXPECT_NETWORK=") + c.want);
        std::vector<char*> envp;
        // The pointers are taken after env_text is complete, because a growing vector moves its
        // strings and would leave earlier pointers dangling.
        for (auto& s : env_text) envp.push_back(s.data());
        envp.push_back(nullptr);
        // Linux resolves this path to the running program itself, and the filter limits the copy
        // to this one test.
        std::string self = "/proc/self/exe", filter = "--gtest_filter=Exec.NetworkSwitchStartValue";
        char* argv[] = {self.data(), filter.data(), nullptr};
        pid_t pid;
        // The spawn call returns an error number instead of setting errno. ASSERT stops here on
        // failure, as pid would then be unusable for waitpid.
        ASSERT_EQ(posix_spawn(&pid, argv[0], nullptr, nullptr, argv, envp.data()), 0);
        int status = 0;
        ::waitpid(pid, &status, 0);
        // A gtest program exits with 0 when its tests pass. The first check also catches a copy
        // that died from a signal.
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << c.value;
    }
}

}  // namespace
