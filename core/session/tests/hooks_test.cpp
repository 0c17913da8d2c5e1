/*
 * Exercises the hooks that a project declares in its .claude settings files, from the pure steps
 * up to real shell commands run around a tool call. The plain tests cover turning an exit code and
 * output into a verdict, cutting long text, choosing entries and building the view of a call that
 * a hook receives. The HooksOn tests write settings into a temporary folder, drive pre_tool_hooks
 * or post_tool_hooks through pre_error and post, and judge by the returned text and by the files
 * the commands leave behind. They need the global hook switch on, so the fixture sets it before
 * each test and clears it afterwards.
 */
#include "core/session/hooks.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include <thread>

#include "core/base/settings.hpp"
#include "testing/run_async.hpp"
#include "testing/tool_test_util.hpp"

using namespace varnel;
using namespace varnel::core;
using namespace std::chrono_literals;
namespace fs = std::filesystem;
namespace asio = boost::asio;
using varnel::test::file_bytes;
using varnel::test::put_file;
using varnel::test::TempDir;

namespace {

// Creates the .claude folder on first use. A later call with the same name has to replace the old
// text, since some tests rewrite settings.json between checks.
void settings(const TempDir& root, const std::string& name, const std::string& text) {
    fs::create_directories(root.path / ".claude");
    put_file(root.path / ".claude" / name, text);
}

// One event with one group of the given hooks (JSON array text).
std::string one_group(const std::string& event, const std::string& matcher, const std::string& hooks) {
    // The event and matcher are pasted in unescaped, so they must not hold quotes or backslashes;
    // hooks must already be JSON array text.
    return R"({"hooks":{")" + event + R"(":[{"matcher":")" + matcher + R"(","hooks":)" + hooks + "}]}}";
}

// Goes through the JSON writer rather than pasting text, so that shell quotes and backslashes in
// the command come out escaped.
std::string command_hook(const std::string& command, int timeout = 10) {
    json::Object o;
    o.set("type", "command");
    o.set("command", command);
    o.set("timeout", timeout);
    return json::to_string(json::Value(std::move(o)));
}

// Runs only the hooks for a call, not the tool itself, so the arguments can name harmful commands.
// An empty result means nothing stopped the call; exceptions other than Error pass through and
// fail the test.
std::string pre_error(const fs::path& root, const std::string& tool, json::Value args) {
    try {
        test::run_async(pre_tool_hooks(root, resolve_call(tool, std::move(args))));
    } catch (const Error& e) {
        return e.message();
    }
    return "";
}

// Keeps "no verdict" (nullopt) apart from "a verdict with empty text" (""), which the tests
// compare separately.
std::optional<std::string> post(const fs::path& root, const std::string& tool, json::Value args, ToolResult r) {
    return test::run_async(post_tool_hooks(root, resolve_call(tool, std::move(args)), r));
}

// Keeps the order in which find_hooks returns the entries, so comparing the result also checks the
// order of running.
std::vector<std::string> commands(const fs::path& root, std::string_view event, std::string_view name) {
    std::vector<std::string> out;
    for (auto& e : find_hooks(root, event, name)) out.push_back(e.command);
    return out;
}

// Running, not a zombie: an orphan's zombie may linger when nothing reaps it.
bool alive(pid_t pid) {
    // The stat line reads "pid (name) state ...". The name may itself hold spaces or parentheses,
    // so the last ')' is the one to search from; the state letter stands two characters after it.
    // Text without a ')' counts as not alive.
    std::string stat = file_bytes("/proc/" + std::to_string(pid) + "/stat");
    auto close = stat.rfind(')');
    return close != std::string::npos && close + 2 < stat.size() && stat[close + 2] != 'Z';
}

// Waits up to a second (100 rounds of 10 ms) for the file to exist, but not for its content. The
// writer must have finished by then, because stol throws on empty text.
pid_t read_pid(const fs::path& p) {
    for (int i = 0; i < 100 && !fs::exists(p); ++i) std::this_thread::sleep_for(10ms);
    return static_cast<pid_t>(std::stol(file_bytes(p)));
}

// The switch outlives a single test, so it is put back to off even when a test changed it midway.
struct HooksOn : ::testing::Test {
    void SetUp() override { set_hooks_enabled(true); }
    void TearDown() override { set_hooks_enabled(false); }
};

}  // namespace

TEST(HookDecision, VerdictsFromExitCodesAndJson) {
    // An exit code of 2 is a verdict by itself: trimmed stderr gives the reason, else trimmed
    // stdout, else an empty string. With code 0 only JSON on stdout can stop a call, and the
    // values must match exactly: "Deny" and the string "false" do nothing. For continue:false a
    // non-empty stopReason wins over reason. Code 1 gives no verdict even when stdout says block,
    // and neither does a missing exit code.
    struct Case {
        std::optional<int> code;
        const char* out;
        const char* err;
        std::optional<std::string> verdict;
    } cases[] = {
        {2, "out", "  err reason \n", "err reason"},
        {2, "  from stdout  ", " \n\t", "from stdout"},
        {2, "", "", ""},
        {0, R"({"decision":"block"})", "", "blocked by a hook"},
        {0, R"({"decision":"block","reason":"r"})", "", "r"},
        {0, R"({"continue":false,"stopReason":"stop","reason":"r"})", "", "stop"},
        {0, R"({"continue":false,"stopReason":"","reason":"r"})", "", "r"},
        {0, R"({"hookSpecificOutput":{"permissionDecision":"deny","permissionDecisionReason":"nope"}})", "", "nope"},
        {0, R"({"hookSpecificOutput":{"permissionDecision":"Deny"}})", "", std::nullopt},
        {0, R"({"decision":"approve","reason":"fine"})", "", std::nullopt},
        {0, R"({"continue":"false"})", "", std::nullopt},
        {0, "not json", "", std::nullopt},
        {0, " \n{\"decision\":\"block\"}\n ", "", "blocked by a hook"},
        {1, R"({"decision":"block"})", "boom", std::nullopt},
        {std::nullopt, "", "x", std::nullopt},
    };
    // Both sides are optionals, so an empty verdict and no verdict do not compare equal. The
    // streamed texts tell which row failed.
    for (auto& c : cases) EXPECT_EQ(hook_decision(c.code, c.out, c.err), c.verdict) << c.out << " / " << c.err;
}

TEST(HookDecision, CutsOnACharacterBoundary) {
    // The limit counts the kept text only; the three-byte ellipsis comes on top, giving 4003 bytes
    // here.
    EXPECT_EQ(cut_hook_text(std::string(5000, 'a')), std::string(4000, 'a') + "\u2026");
    // White space goes before the length is measured, including the ideographic and no-break
    // spaces. Exactly 4000 bytes are left, which still fits, so no ellipsis is added.
    EXPECT_EQ(cut_hook_text(" \u3000" + std::string(4000, 'a') + "\u00a0\n"), std::string(4000, 'a'));
    // A three-byte character over byte 4000 goes whole.
    std::string t = std::string(3999, 'a') + "\u20ac" + "tail";
    // The text has 3999 + 3 + 4 = 4006 bytes. A cut at 4000 would keep just the first byte of the
    // euro sign, so it moves back to 3999.
    EXPECT_EQ(cut_hook_text(t), std::string(3999, 'a') + "\u2026");
}

TEST(FindHooks, MatchersTimeoutsAndEntryTypes) {
    TempDir root;
    settings(root, "settings.json", R"({"hooks":{"PreToolUse":[
        {"matcher":"Read|Write","hooks":[{"type":"command","command":"either"}]},
        {"matcher":"bash","hooks":[{"command":"lower"}]},
        {"matcher":" * ","hooks":[{"command":"star"}]},
        {"hooks":[{"command":"no-matcher"}]},
        {"matcher":5,"hooks":[{"command":"number-matcher"}]},
        {"matcher":"[Bash","hooks":[{"command":"bad-regex"}]},
        {"matcher":"exec","hooks":[{"command":"device-name"}]},
        {"matcher":"Bash","hooks":[
            {"type":"prompt","command":"other-type"},
            {"command":"   "},
            {"command":"t0","timeout":0},
            {"command":"t1000","timeout":1000},
            {"command":"ttext","timeout":"5"},
            {"command":"tfrac","timeout":2.5},
            {"command":"texp","timeout":1e3},
            {"command":"tneg","timeout":-1},
            {"command":"t7","timeout":7}
        ]}
    ],"PostToolUse":[{"hooks":[{"command":"post"}]}]}})");
    // "Read" is one branch of "Read|Write". The padded star, the absent matcher and the matcher
    // that is not a string each take any tool name.
    EXPECT_EQ(commands(root.path, "PreToolUse", "Read"),
              (std::vector<std::string>{"either", "star", "no-matcher", "number-matcher"}));
    // A matcher has to cover the whole name: "Read|Write" does not take "ReadMore", though it
    // begins with "Read".
    EXPECT_EQ(commands(root.path, "PreToolUse", "ReadMore"),
              (std::vector<std::string>{"star", "no-matcher", "number-matcher"}));
    // "[Bash" does not compile as a regular expression, so it is compared as plain text and
    // matches only a tool of exactly that name.
    EXPECT_EQ(commands(root.path, "PreToolUse", "[Bash"),
              (std::vector<std::string>{"star", "no-matcher", "number-matcher", "bad-regex"}));
    // "lower" is absent because matching is case-sensitive, and "device-name" because its matcher
    // holds "exec" rather than "Bash". In the last group the entry of another type and the one
    // with a blank command are dropped, while a missing type counts as a command.
    auto bash = find_hooks(root.path, "PreToolUse", "Bash");
    std::vector<std::pair<std::string, uint64_t>> got;
    for (auto& e : bash) got.emplace_back(e.command, e.timeout);
    // Whole numbers are held between 1 and 600 seconds, so 0 becomes 1 and 1000 becomes 600. Text,
    // fractions, negatives and also 1e3, although it equals 1000, fall back to the default of 60.
    EXPECT_EQ(got, (std::vector<std::pair<std::string, uint64_t>>{{"star", 60},
                                                                  {"no-matcher", 60},
                                                                  {"number-matcher", 60},
                                                                  {"t0", 1},
                                                                  {"t1000", 600},
                                                                  {"ttext", 60},
                                                                  {"tfrac", 60},
                                                                  {"texp", 60},
                                                                  {"tneg", 60},
                                                                  {"t7", 7}}));
    EXPECT_EQ(commands(root.path, "PostToolUse", "Bash"), (std::vector<std::string>{"post"}));
}

TEST(FindHooks, BothFilesInOrderAndBrokenOnesPassedOver) {
    TempDir root;
    // No .claude folder exists yet; that gives an empty list, not an error.
    EXPECT_TRUE(commands(root.path, "PreToolUse", "Bash").empty());
    settings(root, "settings.local.json", one_group("PreToolUse", "", "[{\"command\":\"local\"}]"));
    EXPECT_EQ(commands(root.path, "PreToolUse", "Bash"), (std::vector<std::string>{"local"}));
    settings(root, "settings.json", one_group("PreToolUse", "", "[{\"command\":\"shared\"}]"));
    // settings.json comes first although it was written second: the order is fixed by file, not by
    // age.
    EXPECT_EQ(commands(root.path, "PreToolUse", "Bash"), (std::vector<std::string>{"shared", "local"}));
    // Four ways to spoil settings.json: a byte-order mark, text after the JSON value, a byte that
    // is not UTF-8, and an event holding an object instead of an array. Each costs only that
    // file's hooks; the local file still counts.
    for (std::string broken : {"\xEF\xBB\xBF" + one_group("PreToolUse", "", "[{\"command\":\"bom\"}]"),
                               one_group("PreToolUse", "", "[{\"command\":\"x\"}]") + " {}",
                               std::string("{\"hooks\":{\"PreToolUse\":[{\"hooks\":[{\"command\":\"\xff\"}]}]}}"),
                               std::string("{\"hooks\":{\"PreToolUse\":{}}}")}) {
        settings(root, "settings.json", broken);
        EXPECT_EQ(commands(root.path, "PreToolUse", "Bash"), (std::vector<std::string>{"local"}));
    }
}

TEST(HookView, ToolNamesAndInputs) {
    // Paths are joined as text, so this folder need not exist.
    fs::path root = "/work/proj";
    // For exec, a "command" member wins even when empty; otherwise cmd and the string items of
    // args are joined by spaces, so the 3 vanishes and a missing cmd leaves " a". Relative paths
    // are put under the root, absolute ones stay, and an empty or absent path gives the root with
    // a trailing slash. Optional members that are absent appear as null, while a replace_all that
    // is not a boolean becomes false. Tools without a mapping keep their name and arguments.
    struct Case {
        const char* tool;
        const char* args;
        const char* name;
        const char* input;
    } cases[] = {
        {"exec", R"({"cmd":"git","args":["status",3,"-s"]})", "Bash",
         R"({"command":"git status -s","run_in_background":false})"},
        {"exec", R"({"command":"","cmd":"x","background":true})", "Bash", R"({"command":"","run_in_background":true})"},
        {"exec", R"({"args":["a"]})", "Bash", R"({"command":" a","run_in_background":false})"},
        {"fs_read", R"({"path":"src/a.c","limit":5})", "Read",
         R"({"file_path":"/work/proj/src/a.c","limit":5,"offset":null})"},
        {"fs_read", R"({"path":"/etc/hosts"})", "Read", R"({"file_path":"/etc/hosts","limit":null,"offset":null})"},
        {"fs_edit", R"({"path":"a","edits":[{"old_text":"x"}],"replace_all":"yes"})", "Edit",
         R"({"file_path":"/work/proj/a","new_string":null,"old_string":null,"replace_all":false})"},
        {"fs_write", R"({"path":"","text":"t"})", "Write", R"({"content":"t","file_path":"/work/proj/"})"},
        {"fs_list", R"({"path":"d"})", "LS", R"({"path":"/work/proj/d"})"},
        {"fs_search", R"({"pattern":"p"})", "Grep", R"({"path":"/work/proj/","pattern":"p"})"},
        {"fs_glob", R"([1,2])", "fs_glob", R"([1,2])"},
        {"mcp__srv__tool__", R"(null)", "mcp__srv__tool__", R"(null)"},
    };
    for (auto& c : cases) {
        auto v = hook_tool_view(resolve_call(c.tool, json::parse(c.args)), root);
        EXPECT_EQ(v.tool_name, c.name) << c.tool << " " << c.args;
        // Compared as text, so the expected inputs must list their members in sorted key order, as
        // the writer puts them out.
        EXPECT_EQ(json::to_string(v.tool_input), c.input) << c.tool << " " << c.args;
    }
}

TEST_F(HooksOn, SwitchOffRunsNothingAndReadsNothing) {
    TempDir root;
    // The command leaves a file and also exits with 2, so a run would show both on disk and in the
    // result.
    settings(root, "settings.json", one_group("PreToolUse", "", "[" + command_hook("touch ran; exit 2") + "]"));
    // Undoes the fixture's setting, with the hook already in place.
    set_hooks_enabled(false);
    EXPECT_EQ(pre_error(root.path, "exec", json::Value()), "");
    EXPECT_FALSE(fs::exists(root / "ran"));
    set_hooks_enabled(true);
    // Exit code 2 without output still stops the call; the message then ends right after its fixed
    // opening.
    EXPECT_EQ(pre_error(root.path, "exec", json::Value()), "a PreToolUse hook of this project stopped this call: ");
    EXPECT_TRUE(fs::exists(root / "ran"));
}

// The longest time-out: a busy machine can take seconds to start Python, and
// a hook over its time-out gives no verdict at all.
TEST_F(HooksOn, BashAndPythonHooksStopCalls) {
    TempDir root;
    // Leaves with code 0, so the stop comes from the printed JSON alone. The reason quotes
    // file_path from stdin, which proves that the script got the document.
    put_file(root / "deny.py",
             "import json, sys\n"
             "doc = json.load(sys.stdin)\n"
             "print(json.dumps({'hookSpecificOutput': {'permissionDecision': 'deny',\n"
             "    'permissionDecisionReason': 'no writes to ' + doc['tool_input']['file_path']}}))\n");
    settings(root, "settings.json", R"({"hooks":{"PreToolUse":[
        {"matcher":"Bash","hooks":[)" + command_hook("echo 'not now' >&2; exit 2", 600) + R"(]},
        {"matcher":"Write","hooks":[)" + command_hook("python3 deny.py", 600) + R"(]},
        {"matcher":"LS","hooks":[)" + command_hook("echo '{\"decision\":\"approve\"}'", 600) + R"(]}
    ]}})");
    const std::string stop = "a PreToolUse hook of this project stopped this call: ";
    // The tool is called "exec" here but the matcher says "Bash": hooks are chosen by the name
    // they are shown. The command in the arguments is never run.
    EXPECT_EQ(pre_error(root.path, "exec", json::parse(R"({"command":"rm -rf /"})")), stop + "not now");
    // The path was given as "a.txt", yet the script saw it joined to the project root.
    EXPECT_EQ(pre_error(root.path, "fs_write", json::parse(R"({"path":"a.txt","text":"x"})")),
              stop + "no writes to " + (root / "a.txt").string());
    // An "approve" decision is no verdict, so the call simply goes on.
    EXPECT_EQ(pre_error(root.path, "fs_list", json::Value()), "");
}

TEST_F(HooksOn, HookSeesItsDocumentEnvironmentAndFolder) {
    TempDir root;
    // The form ${CLAUDE_FILE-unset} prints "unset" only when the variable does not exist, so a
    // variable set to empty text would be told apart. The output files have relative names and
    // land in the project folder because the hook runs there.
    settings(root, "settings.json",
             one_group("PreToolUse", "",
                       "[" + command_hook("cat > input.json; printf %s \"${CLAUDE_FILE-unset}\" > file.txt; "
                                          "printf %s \"$CLAUDE_PROJECT_DIR\" > dir.txt; pwd > pwd.txt") +
                           "]"));
    EXPECT_EQ(pre_error(root.path, "fs_read", json::parse(R"({"path":"src/x.c"})")), "");
    std::string r = root.path.string();
    // The document is checked byte for byte: keys sorted, no newline at the end, and session_id
    // and transcript_path present but empty.
    EXPECT_EQ(file_bytes(root / "input.json"),
              R"({"cwd":")" + r + R"(","hook_event_name":"PreToolUse","session_id":"","tool_input":{"file_path":")" + r +
                  R"(/src/x.c","limit":null,"offset":null},"tool_name":"Read","transcript_path":""})");
    EXPECT_EQ(file_bytes(root / "file.txt"), r + "/src/x.c");
    EXPECT_EQ(file_bytes(root / "dir.txt"), r);
    EXPECT_EQ(file_bytes(root / "pwd.txt"), r + "\n");
    // fs_list shows a path, not a file: no CLAUDE_FILE.
    EXPECT_EQ(pre_error(root.path, "fs_list", json::parse(R"({"path":"src"})")), "");
    // The second run overwrote the files of the first, so this text comes from the fs_list call.
    EXPECT_EQ(file_bytes(root / "file.txt"), "unset");
}

TEST_F(HooksOn, HookThatNeverReadsALargeInputCannotHangTheCall) {
    TempDir root;
    // This hook exits at once without touching stdin, with the document still being written to it.
    settings(root, "settings.json", one_group("PreToolUse", "", "[" + command_hook("echo '{}'; exit 0", 30) + "]"));
    json::Object args;
    args.set("path", "big.txt");
    // 4 MiB is far more than a pipe buffers, so a writer that insisted on delivering all of it
    // would block or meet a closed pipe.
    args.set("text", std::string(4 << 20, 'z'));
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(pre_error(root.path, "fs_write", json::Value(std::move(args))), "");
    // The bound lies below the hook's 30 s time-out, so being rescued by that time-out would not
    // pass.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 20s);
}

TEST_F(HooksOn, TimedOutHookIsKilledWithItsChildrenAndGivesNoVerdict) {
    TempDir root;
    // A time-out of 0 is raised to 1 second. The shell records its own pid and that of a
    // background child before sleeping; it would reach "exit 2" only if it were left running.
    settings(root, "settings.json",
             one_group("PreToolUse", "",
                       "[" + command_hook("echo $$ > leader; (sleep 60; touch late) & echo $! > child; sleep 60; exit 2", 0) +
                           "]"));
    ::testing::internal::CaptureStderr();
    // A hook over its time-out lets the call go on, leaving only the diagnostic on stderr.
    EXPECT_EQ(pre_error(root.path, "exec", json::Value()), "");
    std::string diag = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(diag.find("took over 1 s and was stopped"), std::string::npos) << diag;
    pid_t leader = read_pid(root / "leader"), child = read_pid(root / "child");
    // The shell's pid serves as the process group id here, so the check covers whatever else the
    // hook started in that group.
    EXPECT_EQ(test::live_group_members(leader), "");
    // Checks the background child by its own pid as well, apart from the group.
    EXPECT_FALSE(alive(child));
}

// The peak resident size of this process, in KiB.
long peak_resident_kib() {
    // Skips the six characters of "VmHWM:"; stol then passes over the blanks and stops before the
    // unit. The result is 0 if the line is absent.
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.starts_with("VmHWM:")) return std::stol(line.substr(6));
    return 0;
}

TEST_F(HooksOn, FloodingHookCostsBoundedMemoryAndTheCallIsAnswered) {
    TempDir root;
    // This command writes without end, so only the time-out of 2 seconds finishes it.
    settings(root, "settings.json", one_group("PreToolUse", "", "[" + command_hook("yes flood", 2) + "]"));
    // A high-water mark does not fall when memory is freed, so the later difference also shows a
    // large buffer that is already gone.
    const long before = peak_resident_kib();
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(pre_error(root.path, "exec", json::Value()), "");
    std::string diag = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(diag.find("took over 2 s and was stopped"), std::string::npos) << diag;
    // Gigabytes arrive in two seconds; only head and tail are kept.
    EXPECT_LT(peak_resident_kib() - before, 256 * 1024);
}

TEST_F(HooksOn, FirstStoppingHookEndsTheStep) {
    TempDir root;
    // The second hook would leave a file behind, so its absence shows that the first verdict ended
    // the run.
    settings(root, "settings.json",
             one_group("PreToolUse", "Bash", "[" + command_hook("exit 2") + "," + command_hook("touch second") + "]"));
    EXPECT_EQ(pre_error(root.path, "exec", json::Value()), "a PreToolUse hook of this project stopped this call: ");
    EXPECT_FALSE(fs::exists(root / "second"));
}

TEST_F(HooksOn, FailingHookWritesOneDiagnosticAndGivesNothing) {
    TempDir root;
    // The block decision on stdout is there to be ignored: it counts only with exit code 0.
    settings(root, "settings.json",
             one_group("PreToolUse", "", "[" + command_hook("echo '{\"decision\":\"block\"}'; echo oops >&2; exit 1") + "]"));
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(pre_error(root.path, "exec", json::Value()), "");
    std::string diag = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(diag.find("failed (exit code: 1): oops\n"), std::string::npos) << diag;
}

TEST_F(HooksOn, PostHooksJoinVerdictsAndSeeFailures) {
    TempDir root;
    // The first verdict comes from stderr and the last from stdout. The middle hook gives none and
    // must not add a blank line to the joined text.
    settings(root, "settings.json",
             one_group("PostToolUse", "",
                       "[" + command_hook("cat > response.json; echo first >&2; exit 2") + "," +
                           command_hook("exit 0") + "," + command_hook("echo second; exit 2") + "]"));
    auto text = post(root.path, "fs_read", json::parse(R"({"path":"a"})"), ToolResult(Error("missing arg: path").context("outer")));
    // Unlike before a call, a verdict does not end the run: the third hook's text is here too, in
    // the order of the settings.
    EXPECT_EQ(text, "first\nsecond");
    auto doc = json::parse(file_bytes(root / "response.json"));
    // A failed call is shown as an object with only the outermost message; the inner "missing arg:
    // path" is left out.
    EXPECT_EQ(json::to_string(*doc.get("tool_response")), R"({"error":"outer"})");

    // Runs for its side effect only: the first hook overwrites response.json, now with the result
    // of a successful call.
    post(root.path, "fs_read", json::Value(), ToolResult(json::parse(R"({"b":1,"a":[2]})")));
    doc = json::parse(file_bytes(root / "response.json"));
    EXPECT_EQ(json::to_string(*doc.get("tool_response")), R"({"a":[2],"b":1})");
}

TEST_F(HooksOn, EmptyVerdictCountsAndNoVerdictGivesNothing) {
    TempDir root;
    settings(root, "settings.json", one_group("PostToolUse", "", "[" + command_hook("exit 0") + "]"));
    // "x" is no known tool, but an empty matcher takes any name, so the hook does run.
    EXPECT_EQ(post(root.path, "x", json::Value(), ToolResult(json::Value())), std::nullopt);
    settings(root, "settings.json", one_group("PostToolUse", "", "[" + command_hook("exit 2") + "]"));
    // Exit code 2 without output gives an empty text, which must stay distinct from the nullopt
    // above.
    EXPECT_EQ(post(root.path, "x", json::Value(), ToolResult(json::Value())), "");
}

TEST_F(HooksOn, DroppedCallKillsTheRunningHook) {
    TempDir root;
    // The pid is written to a temporary name and then renamed, so once "leader" exists it holds
    // the whole number. The background sleep is started before that, so it is part of what must be
    // killed.
    settings(root, "settings.json",
             one_group("PreToolUse", "",
                       "[" + command_hook("sleep 60 & echo $$ > leader.tmp; mv leader.tmp leader; sleep 60; touch finished", 60) +
                           "]"));
    // Dropped once the hook runs, with its background child started.
    bool threw = test::run_and_cancel_when(pre_tool_hooks(root.path, resolve_call("exec", json::Value())),
                                           [&] { return fs::exists(root / "leader"); });
    // Cancelling must reach the waiting caller as an exception instead of passing for a call that
    // no hook stopped.
    EXPECT_TRUE(threw);
    pid_t leader = read_pid(root / "leader");
    // Empty only when the shell and its background sleep are both gone, though each had up to a
    // minute left to run.
    EXPECT_EQ(test::live_group_members(leader), "");
    EXPECT_FALSE(fs::exists(root / "finished"));
}
