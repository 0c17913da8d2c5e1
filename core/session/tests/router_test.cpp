/*
 * Sends requests through route_rpc and checks the path of a call: finding its name, settling the
 * tool root, running the pre hook, asking for consent, running the tool and joining the post
 * hook's text to the outcome. The fixture gives each test a fresh device root with consent off,
 * and its helpers return a result or the text of the failure. Many tests call a tool that does not
 * exist, because its hooks run all the same and no real tool has to work. Settings are
 * process-wide, so the fixture resets them after each test.
 */
#include "core/session/router.hpp"

#include <gtest/gtest.h>

#include <thread>

#include "core/base/settings.hpp"
#include "core/session/consent.hpp"
#include "core/session/project_folders.hpp"
#include "testing/run_async.hpp"
#include "testing/tool_test_util.hpp"
#include "core/tools/tools.hpp"

using namespace varnel;
using namespace varnel::core;
using namespace std::chrono_literals;
namespace fs = std::filesystem;
using varnel::test::file_bytes;
using varnel::test::put_file;
using varnel::test::TempDir;

namespace {

struct Router : ::testing::Test {
    TempDir device_root;
    // Has to be declared after device_root: members are initialised in order of declaration, and
    // this one uses the folder's path.
    DeviceContext ctx{device_root.path, new_consent_state(ConsentMode::Off)};

    void TearDown() override { reset_settings_for_tests(); }

    json::Value call(const std::string& method, const std::string& params) {
        return test::run_async(route_rpc(ctx, method, json::parse(params)));
    }
    // A call that succeeds gives "(no failure)", which matches no expected message.
    std::string fails(const std::string& method, const std::string& params) {
        try {
            call(method, params);
        } catch (const Error& e) {
            return e.message();
        }
        return "(no failure)";
    }
    // Hooks for every tool under `root`; each appends a line to a log there.
    void hooks(const fs::path& root, const std::string& pre, const std::string& post) {
        fs::create_directories(root / ".claude");
        json::Object pre_entry, post_entry;
        pre_entry.set("command", pre);
        post_entry.set("command", post);
        json::Object events;
        auto group = [](json::Object entry) {
            // Each event holds a list of groups and each group a list of hooks, so the file reads
            // {"hooks":{"PreToolUse":[{"hooks":[{"command":"..."}]}],...}}. The groups name no
            // tool and so apply to any.
            json::Object g;
            g.set("hooks", json::Array{json::Value(std::move(entry))});
            return json::Array{json::Value(std::move(g))};
        };
        events.set("PreToolUse", group(std::move(pre_entry)));
        events.set("PostToolUse", group(std::move(post_entry)));
        json::Object doc;
        doc.set("hooks", json::Value(std::move(events)));
        put_file(root / ".claude" / "settings.json", json::to_string(json::Value(std::move(doc))));
        // Writing the file is not enough; hooks also have to be switched on, and TearDown undoes
        // that with the other settings.
        set_hooks_enabled(true);
    }
};

// Reads the hook input and records "event tool_name cwd" in hooks.log of the tool root.
const std::string kLogHook =
    "python3 -c 'import json,sys; d=json.load(sys.stdin); "
    "open(\"hooks.log\",\"a\").write(d[\"hook_event_name\"]+\" \"+d[\"tool_name\"]+\" \"+d[\"cwd\"]+\"\\n\")'";

}  // namespace

TEST_F(Router, InitializeAndUnknownMethods) {
    const std::string expect =
        R"({"name":"varnel-device","os":"linux","root":")" + device_root.path.string() + R"(","version":1})";
    EXPECT_EQ(json::to_string(call("initialize", "null")), expect);
    // The parameters have no influence on the answer.
    EXPECT_EQ(json::to_string(call("initialize", R"({"x":[1]})")), expect);
    EXPECT_EQ(fails("Initialize", "null"), "unknown method: Initialize");
    EXPECT_EQ(fails("Tools/list", "null"), "unknown method: Tools/list");
    EXPECT_EQ(fails("cancel", "null"), "unknown method: cancel");
    // The whole name, NUL and all: nothing cuts it short on the way.
    EXPECT_EQ(fails(std::string("a\0b", 3), "null"), std::string("unknown method: a\0b", 19));
}

TEST_F(Router, ListsTheCatalogueAndTheMcpOffer) {
    auto tools = call("tools/list", "null");
    ASSERT_TRUE(tools.get("tools") && tools.get("tools")->is_array());
    EXPECT_EQ(*tools.get("tools"), tool_catalogue());
    // No server is configured here, so both lists are empty.
    EXPECT_EQ(json::to_string(call("mcp/list", "{}")), R"({"errors":[],"tools":[]})");
}

TEST_F(Router, CallsWithoutANameFailBeforeAnyHook) {
    // Each hook would leave a file in the device root. That neither exists afterwards shows that
    // the name is checked before the hooks start.
    hooks(device_root.path, "touch pre-ran", "touch post-ran");
    for (const char* params : {"null", "{}", R"({"name":5})", R"({"name":null})", "[\"exec\"]"})
        EXPECT_EQ(fails("tools/call", params), "tools/call: missing name") << params;
    EXPECT_EQ(fails("mcp/call", R"({"tool":"x"})"), "mcp/call: missing name");
    EXPECT_FALSE(fs::exists(device_root / "pre-ran"));
    EXPECT_FALSE(fs::exists(device_root / "post-ran"));
}

TEST_F(Router, EmptyToolNameReachesTheTools) {
    // An empty name is still a name: the call passes the router's check and fails later, at the
    // tool lookup.
    EXPECT_EQ(fails("tools/call", R"({"name":""})"), "unknown tool: ");
}

TEST(RouterAccess, ParsedAndLoweredByTheWritesInFolderSwitch) {
    struct Case {
        std::optional<std::string> text;
        // "off" and "on" are the states of the writes-in-folder switch. The switch lowers full
        // access to read and leaves read and root as they are. Text that is not exactly "full" or
        // "read", or no text, means root.
        ToolAccess off, on;
    } cases[] = {
        {"full", ToolAccess::Full, ToolAccess::Read}, {"read", ToolAccess::Read, ToolAccess::Read},
        {"FULL", ToolAccess::Root, ToolAccess::Root}, {"", ToolAccess::Root, ToolAccess::Root},
        {std::nullopt, ToolAccess::Root, ToolAccess::Root},
    };
    for (auto& c : cases) {
        // A null pointer stands for a request without an access field, which differs from an empty
        // text.
        const std::string* t = c.text ? &*c.text : nullptr;
        set_writes_in_folder_flag(false);
        EXPECT_EQ(effective_access(parse_access(t)), c.off) << c.text.value_or("(none)");
        set_writes_in_folder_flag(true);
        EXPECT_EQ(effective_access(parse_access(t)), c.on) << c.text.value_or("(none)");
    }
    // This test has no fixture to reset the flag, so it switches it off itself.
    set_writes_in_folder_flag(false);
}

TEST(RouterTimeout, OnlyWholeNonNegativeNumbers) {
    struct Case {
        const char* json;
        // The way the number is written counts, not its value alone: 1e3 and 30.0 are whole but
        // are refused. Zero and the largest 64-bit value are accepted.
        std::optional<uint64_t> seconds;
    } cases[] = {{"30", 30}, {"0", 0}, {"18446744073709551615", UINT64_MAX}, {"-1", std::nullopt},
                 {"2.5", std::nullopt}, {"1e3", std::nullopt}, {"30.0", std::nullopt},
                 {"\"30\"", std::nullopt}, {"null", std::nullopt}};
    for (auto& c : cases) {
        auto v = json::parse(c.json);
        EXPECT_EQ(parse_timeout(&v), c.seconds) << c.json;
    }
    EXPECT_EQ(parse_timeout(nullptr), std::nullopt);
}

TEST(RouterMerge, HookTextJoinsTheOutcome) {
    struct Case {
        const char* result;  // JSON, or "!message" for a failure
        // No value means that no hook spoke and the outcome stays as it was. An empty text is
        // still joined, as "hook":"" or as a bare "[hook] " line.
        std::optional<std::string> hook;
        const char* expect;  // JSON, or "!message"
    } cases[] = {
        {R"({"written":10})", "note", R"({"hook":"note","written":10})"},
        {R"({"hook":"old","a":1})", "new", R"({"a":1,"hook":"new"})"},
        {R"([1,2])", "h", R"({"hook":"h","result":[1,2]})"},
        {R"("text")", "h", R"({"hook":"h","result":"text"})"},
        {"null", "h", R"({"hook":"h","result":null})"},
        {R"({"a":1})", "", R"({"a":1,"hook":""})"},
        {R"({"a":1})", std::nullopt, R"({"a":1})"},
        {"!missing arg: path", "h", "!missing arg: path\n[hook] h"},
        {"!missing arg: path", "", "!missing arg: path\n[hook] "},
        {"!missing arg: path", std::nullopt, "!missing arg: path"},
    };
    for (auto& c : cases) {
        std::string r = c.result;
        // A leading "!" marks a failure, and the rest is its message. The error is given a context
        // as well, so that it carries more than a bare message into the merge.
        ToolResult in = r[0] == '!' ? ToolResult(Error(r.substr(1)).context(r.substr(1))) : ToolResult(json::parse(r));
        ToolResult out = merge_hook_output(c.hook, in);
        std::string got = std::holds_alternative<Error>(out) ? "!" + std::get<Error>(out).message()
                                                             : json::to_string(std::get<json::Value>(out));
        EXPECT_EQ(got, c.expect) << c.result;
        if (auto* e = std::get_if<Error>(&out); e && c.hook) {
            // Joining hook text leaves an error with a single message in its chain.
            EXPECT_EQ(e->chain().size(), 1u);
        }
    }
}

TEST_F(Router, ToolRootIsTheCheckedProjectFolder) {
    TempDir project, other;
    fs::create_directories(project / "sub");
    // The trailing separator shows that the listed folder and the requested root are compared in
    // canonical form.
    set_folders({project.path.string() + "/"});
    hooks(project.path, kLogHook, kLogHook);
    hooks(device_root.path, kLogHook, kLogHook);
    hooks(other.path, kLogHook, kLogHook);

    // An empty root means the device root. The log then holds a line from both hooks, although the
    // tool itself was not found.
    EXPECT_EQ(fails("tools/call", R"({"name":"nope","root":""})"), "unknown tool: nope");
    EXPECT_EQ(file_bytes(device_root / "hooks.log"), "PreToolUse nope " + device_root.path.string() + "\nPostToolUse nope " +
                                                         device_root.path.string() + "\n");

    // Named through a ".." step: the hooks see the canonical folder.
    std::string via = (project.path / "sub" / "..").string();
    EXPECT_EQ(fails("tools/call", R"({"name":"nope","root":")" + via + "\"}"), "unknown tool: nope");
    EXPECT_EQ(file_bytes(project / "hooks.log"),
              "PreToolUse nope " + project.path.string() + "\nPostToolUse nope " + project.path.string() + "\n");

    // The folder is refused before its hooks run, so its settings file has no effect and no log
    // appears.
    EXPECT_EQ(fails("tools/call", R"({"name":"nope","root":")" + other.path.string() + "\"}"),
              "the folder " + other.path.string() + " is not one of this computer's project folders (add it in the app)");
    EXPECT_FALSE(fs::exists(other / "hooks.log"));
    EXPECT_EQ(fails("tools/call", R"({"name":"nope","root":"/no/such/folder"})"),
              "the folder /no/such/folder does not exist on this computer");
}

TEST_F(Router, HooksStopCallsAndAnnotateFailures) {
    // Exit code 2 makes a hook's output count. The pre hook stops the call once a file named
    // "stop" exists in the tool root; the post hook has "noted" added to the failure.
    hooks(device_root.path, "[ -e stop ] && { echo halt; exit 2; }; exit 0", "echo \"after $(cat)\" >/dev/null; echo noted; exit 2");
    EXPECT_EQ(fails("tools/call", R"({"name":"nope"})"), "unknown tool: nope\n[hook] noted");
    put_file(device_root / "stop", "");
    // The message lacks "[hook] noted": a stopped call does not get as far as the post hook.
    EXPECT_EQ(fails("tools/call", R"({"name":"nope"})"), "a PreToolUse hook of this project stopped this call: halt");
}

TEST_F(Router, McpCallsRunHooksUnderTheDeviceRoot) {
    const std::string name_hook =
        "python3 -c 'import json,sys; print(json.load(sys.stdin)[\"tool_name\"])'; exit 2";
    hooks(device_root.path, "exit 0", name_hook);
    // Hooks are told the tool name as "mcp__", the request's name, "__" and its "tool" value,
    // which is empty when absent. So "plain" becomes mcp__plain__, and "srv__a" with the tool "a"
    // becomes mcp__srv__a__a.
    EXPECT_EQ(fails("mcp/call", R"({"name":"plain","arguments":{"a":1}})"), "not an MCP tool: plain\n[hook] mcp__plain__");
    // The root is ignored for MCP calls; a tool call with this one would fail the check of project
    // folders.
    EXPECT_EQ(fails("mcp/call", R"({"name":"srv__a__b","root":"/elsewhere"})"),
              "no MCP server named srv on this computer\n[hook] mcp__srv__a__b__");
    EXPECT_EQ(fails("mcp/call", R"({"name":"srv__a","tool":"a"})"),
              "no MCP server named srv on this computer\n[hook] mcp__srv__a__a");
}

TEST(HookSettingsWrites, RecognisedByPathAndTool) {
    TempDir root;
    fs::create_directories(root / ".claude");
    fs::create_directories(root / "real");
    // A second way into the same folder: link/settings.json has to be recognised although its text
    // does not mention .claude.
    fs::create_symlink(root / ".claude", root / "link");
    const std::string r = root.path.string();
    struct Case {
        const char* tool;
        std::string args;
        // True for a write that reaches settings.json or settings.local.json in .claude, however
        // the path is spelled. For bytes_put it is the piece at offset 0, one without an offset,
        // or the last one that asks; a middle piece at offset 4 does not.
        bool asks;
    } cases[] = {
        {"fs_write", R"({"path":".claude/settings.json"})", true},
        {"fs_edit", R"({"path":".claude/settings.local.json"})", true},
        {"fs_write", R"({"path":")" + r + R"(/.claude/settings.json"})", true},
        {"fs_write", R"({"path":"real/../.claude/./settings.json"})", true},
        {"fs_write", R"({"path":"link/settings.json"})", true},
        {"bytes_put", R"({"path":".claude/settings.json","offset":0})", true},
        {"bytes_put", R"({"path":".claude/settings.json"})", true},
        {"bytes_put", R"({"path":".claude/settings.json","offset":4,"last":true})", true},
        {"bytes_put", R"({"path":".claude/settings.json","offset":4})", false},
        {"fs_read", R"({"path":".claude/settings.json"})", false},
        {"exec", R"({"path":".claude/settings.json"})", false},
        {"fs_write", R"({"path":".claude/settings.json.bak"})", false},
        {"fs_write", R"({"path":"settings.json"})", false},
        {"fs_write", R"({"path":".claude/Settings.json"})", false},
        {"fs_write", R"({"text":"x"})", false},
    };
    for (auto& c : cases)
        EXPECT_EQ(writes_hook_settings(resolve_call(c.tool, json::parse(c.args)), root.path), c.asks) << c.tool << c.args;
}

TEST_F(Router, WritingHookSettingsAsksAsACommand) {
    // Commands ask, file writes do not; no window is there to answer.
    set_consent_mode(*ctx.consent, ConsentMode::Exec);
    // fs_write would not ask in this mode, but this target is treated as a command. With nobody to
    // answer, the call is declined and the file is not written.
    EXPECT_EQ(fails("tools/call", R"({"name":"fs_write","arguments":{"path":".claude/settings.json","text":"{}"}})"),
              consent_decline_text("exec"));
    EXPECT_FALSE(fs::exists(device_root / ".claude" / "settings.json"));
    // Another file is the tool's own business.
    EXPECT_NE(fails("tools/call", R"({"name":"fs_write","arguments":{"path":"notes.txt","text":"x"}})"),
              consent_decline_text("exec"));
    set_consent_mode(*ctx.consent, ConsentMode::Off);
    // With consent off nothing is asked. Whether the write then succeeds is left open, since this
    // check rules out the decline alone.
    EXPECT_NE(fails("tools/call", R"({"name":"fs_write","arguments":{"path":".claude/settings.json","text":"{}"}})"),
              consent_decline_text("exec"));
}

TEST_F(Router, DroppedCallKillsItsHookAndRunsNoPostHook) {
    // The shell writes its process number to a temporary name and renames it, so "leader" is
    // complete as soon as it can be seen. Waiting for the file directly could catch it while still
    // empty.
    hooks(device_root.path, "sleep 60 & echo $$ > leader.tmp; mv leader.tmp leader; sleep 60", "touch post-ran");
    // Dropped once the hook runs, with its background child started.
    bool threw = test::run_and_cancel_when(route_rpc(ctx, "tools/call", json::parse(R"({"name":"nope"})")),
                                           [&] { return fs::exists(device_root / "leader"); });
    EXPECT_TRUE(threw);
    pid_t leader = static_cast<pid_t>(std::stol(file_bytes(device_root / "leader")));
    // The shell leads its process group, and the background sleep belongs to that group. An empty
    // answer means that both are gone, not the shell alone.
    EXPECT_EQ(test::live_group_members(leader), "");
    EXPECT_FALSE(fs::exists(device_root / "post-ran"));
}
