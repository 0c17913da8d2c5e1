// Servers from the npm registry over their standard streams.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>

#include "core/mcp/server_start.hpp"
#include "testing/mcp_test_bed.hpp"
#include "testing/test_util.hpp"

using namespace varnel;
using namespace varnel::core;
using namespace varnel::test;
namespace fs = std::filesystem;

namespace {

// The arguments come as JSON text and are parsed here, so the server gets an object under
// "arguments" and not a string.
json::Value call_params(const std::string& tool, const char* args) {
    json::Object p;
    p.set("arguments", json::parse(args));
    p.set("name", tool);
    return json::Value(std::move(p));
}

std::vector<std::string> names(const json::Array& tools) { return tool_names(tools); }

// Tests ask for membership only, so further tools in a listing, or another order, do not fail
// them.
bool has(const std::vector<std::string>& v, const std::string& x) { return std::find(v.begin(), v.end(), x) != v.end(); }

}  // namespace

// The registry only lends its limits here: the launch and both requests work on the connection
// itself, with no server configured.
TEST(McpServers, EverythingOverStdio) {
    Bed bed;
    // It sends a notification of its own around "initialize": the reader skips it.
    auto launched = bed.run(launch_mcp_server(ServerConfig{"everything", everything_stdio(), std::nullopt, {}}, bed.reg.limits()));
    EXPECT_TRUE(has(names(launched.tools), "echo"));
    // In UTF-8 the accented letter takes two bytes and the emoji four, so the echo shows that
    // multi-byte text survives both directions unescaped.
    auto result = bed.run(mcp_request(launched.connection, "tools/call", call_params("echo", R"({"message":"héllo 😀"})")));
    EXPECT_EQ(json::to_string(*result.get("content")), R"([{"text":"Echo: héllo 😀","type":"text"}])");
    // A tool failure is a result, not an error of the exchange.
    result = bed.run(mcp_request(launched.connection, "tools/call", call_params("no-such-tool", "{}")));
    // ASSERT ends the test when the member is absent, before the next line dereferences it.
    ASSERT_TRUE(result.get("isError"));
    EXPECT_EQ(*result.get("isError"), json::Value(true));
}

TEST(McpServers, FilesystemAndMemory) {
    Bed bed;
    TempDir dir;
    // The temporary stream closes at the end of this statement, so the note is written out before
    // the server starts.
    std::ofstream(dir.path / "note.txt") << "from the test";
    // Single quotes keep a path with spaces one argument. The last argument is the folder the
    // server may serve, so the note must lie inside it.
    auto fs_server = ServerConfig{"files", "node '" + node_module("@modelcontextprotocol/server-filesystem/dist/index.js") + "' '" +
                                              dir.path.string() + "'",
                                  std::nullopt, {}};
    auto files = bed.run(launch_mcp_server(fs_server, bed.reg.limits()));
    EXPECT_TRUE(has(names(files.tools), "read_text_file"));
    // The path enters the JSON text as it is, so it must hold no quote or backslash.
    std::string args = R"({"path":")" + (dir.path / "note.txt").string() + R"("})";
    auto read = bed.run(mcp_request(files.connection, "tools/call", call_params("read_text_file", args.c_str())));
    EXPECT_NE(json::to_string(read).find("from the test"), std::string::npos) << json::to_string(read);

    // The memory file's place reaches the server through the configured environment only.
    auto memory_file = dir.path / "memory.jsonl";
    auto mem_server = ServerConfig{"memory", "node '" + node_module("@modelcontextprotocol/server-memory/dist/index.js") + "'",
                                   std::nullopt, {{"MEMORY_FILE_PATH", memory_file.string()}}};
    auto memory = bed.run(launch_mcp_server(mem_server, bed.reg.limits()));
    bed.run(mcp_request(memory.connection, "tools/call",
                        call_params("create_entities",
                                    R"({"entities":[{"name":"quarn","entityType":"product","observations":["runs tests"]}]})")));
    // The reply is not looked at; the file is the evidence, read only after the call has answered.
    EXPECT_NE(file_bytes(memory_file).find("quarn"), std::string::npos);
}
