/*
 * Checks how the parameters of a tool call are turned into one record holding the arguments, the
 * command line, the path, the access level, the timeout and the root. read_tool_call does the
 * reading, and take_tool_call decides first whether a request is a tool call at all. That needs
 * the exact method "tools/call" and a name that is a string. Because taking a call may empty the
 * request, the second test compares the parameters before and after a refusal.
 */
#include "core/session/resolved_call.hpp"

#include <gtest/gtest.h>

using namespace varnel;
using namespace varnel::core;
using varnel::protocol::RpcRequest;

TEST(ResolvedCall, EveryPartIsReadFromTheParams) {
    struct Case {
        const char* params;
        const char* arguments;  // as the tool receives them
        // Filled for exec alone. "command" wins over "cmd"; otherwise the strings in "args" are
        // joined to "cmd" with spaces and other values are skipped, so ["-l",2,null,"/tmp"] gives
        // "ls -l /tmp". An "args" that is not an array is ignored.
        std::string command;
        // Follows from the exact tool name: fs_write, fs_edit and bytes_put write, FS_WRITE does
        // not.
        bool writes;
        // An empty path is still a path, while a number in its place counts as none.
        std::optional<std::string> path;
    } cases[] = {
        {R"({"name":"exec","arguments":{"cmd":"ls","args":["-l",2,null,"/tmp"]}})",
         R"({"args":["-l",2,null,"/tmp"],"cmd":"ls"})", "ls -l /tmp", false, std::nullopt},
        {R"({"name":"exec","arguments":{"command":"make all","cmd":"x","args":["y"]}})",
         R"({"args":["y"],"cmd":"x","command":"make all"})", "make all", false, std::nullopt},
        {R"({"name":"exec","arguments":{"cmd":"ls","args":"-l"}})", R"({"args":"-l","cmd":"ls"})", "ls", false,
         std::nullopt},
        {R"({"name":"exec"})", "null", "", false, std::nullopt},
        {R"({"name":"exec","arguments":["cmd"]})", R"(["cmd"])", "", false, std::nullopt},
        {R"({"name":"fs_write","arguments":{"path":"a.txt","text":"t"}})", R"({"path":"a.txt","text":"t"})", "", true,
         "a.txt"},
        {R"({"name":"fs_edit","arguments":{"path":""}})", R"({"path":""})", "", true, ""},
        {R"({"name":"bytes_put","arguments":{"path":5}})", R"({"path":5})", "", true, std::nullopt},
        {R"({"name":"bytes_get","arguments":{"path":"a"}})", R"({"path":"a"})", "", false, "a"},
        {R"({"name":"fs_read","arguments":{"path":"a","command":"x"}})", R"({"command":"x","path":"a"})", "", false,
         "a"},
        {R"({"name":"FS_WRITE","arguments":{"path":"a"}})", R"({"path":"a"})", "", false, "a"},
    };
    for (auto& c : cases) {
        json::Value params = json::parse(c.params);
        auto call = read_tool_call(params);
        ASSERT_TRUE(call) << c.params;
        EXPECT_EQ(json::to_string(call->arguments), c.arguments) << c.params;
        EXPECT_EQ(call->command, c.command) << c.params;
        EXPECT_EQ(call->writes, c.writes) << c.params;
        EXPECT_EQ(call->path, c.path) << c.params;
        // No row sets access, timeout or root, so these are the defaults.
        EXPECT_EQ(call->access, ToolAccess::Root) << c.params;
        EXPECT_EQ(call->timeout, std::nullopt) << c.params;
        EXPECT_EQ(call->root, "") << c.params;
    }

    json::Value params = json::parse(R"({"name":"fs_read","access":"read","timeout":30,"root":"/p"})");
    auto call = read_tool_call(params);
    ASSERT_TRUE(call);
    EXPECT_EQ(call->access, ToolAccess::Read);
    EXPECT_EQ(call->timeout, 30u);
    EXPECT_EQ(call->root, "/p");
}

// The serving loop hands every request that makes no tool call to the router
// as it came: nothing may be taken from it.
TEST(ResolvedCall, RequestsWithoutACallAreLeftWhole) {
    struct Case {
        const char* method;
        // Keys stand in alphabetical order, the order in which they are written out, so the text
        // can be compared directly after the refusal.
        const char* params;
    } cases[] = {
        {"mcp/call", R"({"arguments":{"x":1},"name":"srv__tool"})"},
        {"tools/call", R"({"arguments":{"x":1},"name":5})"},
        {"tools/call", R"({"arguments":{"x":1}})"},
        {"tools/call", "null"},
        {"Tools/call", R"({"arguments":{"x":1},"name":"exec"})"},
    };
    for (auto& c : cases) {
        RpcRequest r{1, c.method, json::parse(c.params)};
        EXPECT_FALSE(take_tool_call(r)) << c.method << c.params;
        EXPECT_EQ(json::to_string(r.params), c.params) << c.method;
    }
    RpcRequest r{1, "tools/call", json::parse(R"({"arguments":{"command":"ls"},"name":"exec"})")};
    auto call = take_tool_call(r);
    ASSERT_TRUE(call);
    EXPECT_EQ(call->name, "exec");
    EXPECT_EQ(call->command, "ls");
}
