// The MCP rows of the product's table, through its dispatcher, on the
// process-wide registry.
#include <gtest/gtest.h>
#include <glib.h>

#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>

#include "desktop/commands/tests/test_app.hpp"

namespace varnel::test {
namespace {

using namespace varnel::desktop;

using namespace std::chrono_literals;

// A task call: its answer once the main loop has delivered it.
std::string call_task(Commands& c, std::string_view name, std::string_view args_json) {
    // The callback fills this from the main loop, which runs on this thread, so the loop below has
    // to keep turning it. Iterations do not block, which lets the 60-second limit be noticed even
    // when no event arrives.
    std::optional<std::string> out;
    bool handled = c.dispatch(name, json::parse(args_json), [&out](CommandOutcome o) {
        out = o.ok ? json::to_string(o.value) : "error: " + o.error;
    });
    if (!handled) return "<no such command>";
    for (auto end = std::chrono::steady_clock::now() + 60s; !out && std::chrono::steady_clock::now() < end;)
        g_main_context_iteration(nullptr, FALSE);
    return out.value_or("<not answered>");
}

std::string scripted_server() {
    // The result is already a quoted JSON string, so callers paste it after "command": without
    // quotes of their own. The inner single quotes keep a source path with spaces as one argument.
    return json::to_string(json::Value("/usr/bin/python3 '" + std::string(VARNEL_SOURCE_DIR) +
                                       "/core/mcp/tests/peers/scripted_server.py'"));
}

}  // namespace

TEST(McpCommands, SetStatusAndReconnect) {
    Commands c;
    EXPECT_EQ(c.call("mcp_status"), "[]");
    // One bad entry refuses the whole list: the valid server "a" is not taken either, as the
    // status check after the next call shows.
    EXPECT_EQ(call_task(c, "set_mcp", R"({"servers":[{"name":"a","command":"x"},5]})"),
              "error: invalid arguments for set_mcp: \"servers\" cannot be read: invalid type: integer `5`, expected "
              "struct ServerConfig");
    EXPECT_EQ(call_task(c, "set_mcp", "{}"), "error: invalid arguments for set_mcp: \"servers\" is missing");
    EXPECT_EQ(c.call("mcp_status"), "[]");  // nothing changed

    // The space is dropped from the name, so "my tools" is "mytools" in every later call and
    // answer.
    EXPECT_EQ(call_task(c, "set_mcp", R"({"servers":[{"name":"my tools","command":)" + scripted_server() + "}]}"), "null");
    std::string rows = call_task(c, "mcp_reconnect", R"({"name":"mytools"})");
    EXPECT_NE(rows.find(R"("name":"mytools")"), std::string::npos) << rows;
    EXPECT_NE(rows.find(R"("state":"ready","tools":["echo"])"), std::string::npos) << rows;
    EXPECT_NE(c.call("mcp_status").find(R"("state":"ready")"), std::string::npos);
    // The tool is offered as "mytools__echo", server name first, while "original" keeps the
    // server's own name for it.
    EXPECT_EQ(call_task(c, "test_mcp", "{}"),
              R"({"errors":[],"tools":[{"description":"[mytools on the user's computer] ","inputSchema":{"type":"object"},)"
              R"("name":"mytools__echo","original":"echo"}]})");

    // The servers go before the runtime does.
    EXPECT_EQ(call_task(c, "set_mcp", R"({"servers":[]})"), "null");
    EXPECT_EQ(c.call("mcp_status"), "[]");
}

TEST(McpCommands, ImportReadsTheOtherApplicationsFiles) {
    Commands c;
    char tmpl[] = "/tmp/varnel-import-XXXXXX";
    // mkdtemp replaces the X's in the array itself, so it needs a writable buffer rather than a
    // literal.
    std::string home = ::mkdtemp(tmpl);
    ::setenv("HOME", home.c_str(), 1);
    ::unsetenv("XDG_CONFIG_HOME");
    EXPECT_EQ(c.call("import_mcp"), R"({"found":[],"servers":[],"skipped":[]})");
    std::string file = home + "/.claude.json";
    if (FILE* f = std::fopen(file.c_str(), "w")) {
        std::fputs(R"({"mcpServers":{"fs":{"command":"npx","args":["-y","srv"],"env":{"K":"v"}}}})", f);
        std::fclose(f);
    }
    // The separate command and args are joined into one command line, "npx -y srv", and env is
    // carried over.
    EXPECT_EQ(c.call("import_mcp"),
              R"({"found":[")" + file + R"("],"servers":[{"command":"npx -y srv","env":{"K":"v"},"name":"fs"}],"skipped":[]})");
    // rmdir removes only an empty folder, so the file goes first.
    std::remove(file.c_str());
    ::rmdir(home.c_str());
}

}  // namespace varnel::test
