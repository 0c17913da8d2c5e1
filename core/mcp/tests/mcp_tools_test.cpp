// The tools offered to the agent and one tool call, on scripted servers.
#include <gtest/gtest.h>

#include "core/mcp/window_control.hpp"
#include "core/mcp/mcp.hpp"
#include "testing/mcp_test_bed.hpp"

using namespace varnel;
using namespace varnel::core;
using namespace varnel::test;

namespace {

// The options go to the scripted server's command line. Without any, its listing offers a tool
// named echo, which the later tests rely on.
ServerConfig scripted_server(const std::string& name, const std::string& options = "") {
    return ServerConfig{name, scripted(options), std::nullopt, {}};
}

// Quotes the JSON as one shell word. A single quote cannot stand inside single quotes, so each one
// closes the word, adds an escaped quote and opens it again: it's becomes 'it'\''s'.
std::string tools_option(const char* tools_json) {
    std::string quoted = "'";
    for (const char* c = tools_json; *c; ++c) quoted += *c == '\'' ? std::string("'\\''") : std::string(1, *c);
    return "--tools " + quoted + "'";
}

// set_mcp returns while its starts are still running, so a test waits here before it looks at an
// offer. The predicate ignores the status it is handed and asks the bed for the one server's
// state.
bool state_is(Bed& bed, const std::string& name, const std::string& state) {
    return bed.wait_status([&](const json::Value&) { return bed.state_of(name) == state; });
}

}  // namespace

TEST(McpTools, TheOfferFollowsTheReadyServersInConfiguredOrder) {
    Bed bed;
    // With nothing configured the offer comes at once.
    EXPECT_EQ(json::to_string(bed.run(exposed_mcp_tools(bed.reg))), R"({"errors":[],"tools":[]})");

    // Each entry bends one rule. A name that is a number or absent drops the tool, a schema that
    // is not an object becomes {"type":"object"}, and a description that is not a string becomes
    // empty.
    const char* files_tools = R"([{"name":"read_file","description":"Reads","inputSchema":{"type":"object","required":["path"]}},
        {"name":"a.b c","inputSchema":"not an object"},{"name":7},{"description":"no name"},
        {"name":"abcdefghijklmnopqrstuvwxyzabcd","description":5}])";
    // zeta stands before files, so an offer sorted by name would fail the comparison below.
    bed.run(set_mcp(bed.reg, std::vector<ServerConfig>{
                                 scripted_server("zeta", tools_option(R"([{"name":"ping"}])")),
                                 scripted_server("files", tools_option(files_tools)),
                                 scripted_server("broken", "--init error"),
                             }));
    ASSERT_TRUE(state_is(bed, "files", "ready"));
    ASSERT_TRUE(state_is(bed, "zeta", "ready"));
    ASSERT_TRUE(state_is(bed, "broken", "failed"));
    auto offer = bed.run(exposed_mcp_tools(bed.reg));
    // The offered name is the server, "__" and the tool's name without its dots and spaces, cut to
    // 24 characters: the 30-letter name ends at x. "original" keeps the full name for the call.
    // The failed server adds neither a tool nor an error.
    EXPECT_EQ(json::to_string(offer),
              R"({"errors":[],"tools":[)"
              R"({"description":"[zeta on the user's computer] ","inputSchema":{"type":"object"},"name":"zeta__ping","original":"ping"},)"
              R"({"description":"[files on the user's computer] Reads","inputSchema":{"required":["path"],"type":"object"},"name":"files__read_file","original":"read_file"},)"
              R"({"description":"[files on the user's computer] ","inputSchema":{"type":"object"},"name":"files__abc","original":"a.b c"},)"
              R"({"description":"[files on the user's computer] ","inputSchema":{"type":"object"},"name":"files__abcdefghijklmnopqrstuvwx","original":"abcdefghijklmnopqrstuvwxyzabcd"}]})");

    // The tool's own name reaches the server when it is given, the rest of the name otherwise.
    auto args = [&](const char* name, std::optional<std::string> tool) {
        return json::to_string(bed.run(call_mcp_tool(bed.reg, name, tool, json::Object{{"k", "v"}})));
    };
    // zeta lists only ping, yet echo answers: a call is not checked against the listing. Without a
    // separate tool name, the part after "__" is sent.
    EXPECT_EQ(args("zeta__echo", std::nullopt), R"({"content":[{"text":"","type":"text"}]})");
    // The given name wins over the x in zeta__x and is sent with its dot and space, as the
    // server's own refusal shows.
    EXPECT_EQ(bed.failure(call_mcp_tool(bed.reg, "zeta__x", std::string("a.b c"), json::Value())), "zeta: unknown tool a.b c");
    EXPECT_EQ(bed.failure(call_mcp_tool(bed.reg, "zeta__x", std::string(""), json::Value())), "zeta: unknown tool ");
    EXPECT_EQ(args("zeta__args", std::nullopt), R"({"arguments":{"k":"v"}})");
}

TEST(McpTools, ListingsThatFailOrComeLateKeepTheLastTools) {
    auto limits = quick_limits();
    // The slow server takes 3000 ms to list, ten times this limit, so a fresh listing cannot
    // arrive in time and the offer must fall back on the tools already known.
    limits.listing = 300ms;
    Bed bed(limits);
    bed.run(set_mcp(bed.reg, std::vector<ServerConfig>{scripted_server("slow", "--list-delay-ms 3000"),
                                                       scripted_server("quick")}));
    ASSERT_TRUE(state_is(bed, "slow", "ready"));
    ASSERT_TRUE(state_is(bed, "quick", "ready"));
    auto names = [](const json::Value& offer) {
        std::vector<std::string> out;
        for (const auto& t : offer.get("tools")->as_array()) out.push_back(t.get("name")->as_string());
        return out;
    };
    // slow comes first because it is configured first, though quick answers sooner.
    EXPECT_EQ(names(bed.run(exposed_mcp_tools(bed.reg))), (std::vector<std::string>{"slow__echo", "quick__echo"}));
}

TEST(McpTools, ACallStartsItsServerAndReportsWhyItCannot) {
    auto limits = quick_limits();
    // This limit also appears in the expected text "did not start in 3 s", so the two must change
    // together.
    limits.start = 3s;
    Bed bed(limits);
    // A name without "__" has no server part and is refused as such; other__x does split, and
    // fails because no server named other is configured.
    EXPECT_EQ(bed.failure(call_mcp_tool(bed.reg, "files", std::nullopt, json::Value())), "not an MCP tool: files");
    EXPECT_EQ(bed.failure(call_mcp_tool(bed.reg, "other__x", std::nullopt, json::Value())),
              "no MCP server named other on this computer");

    // Configured but never started: the call starts it and waits.
    bed.reg.replace_configured({scripted_server("lazy"), scripted_server("mute", "--init silent")});
    auto result = bed.run(call_mcp_tool(bed.reg, "lazy__echo", std::nullopt, json::Object{{"message", "hi"}}));
    EXPECT_EQ(json::to_string(result), R"({"content":[{"text":"hi","type":"text"}]})");
    // The start made for the call counts for the registry too, so later calls find the server
    // ready.
    EXPECT_EQ(bed.state_of("lazy"), "ready");

    // A start that fails answers its own text.
    EXPECT_EQ(bed.failure(call_mcp_tool(bed.reg, "mute__echo", std::nullopt, json::Value())),
              "mute did not start in 3 s");

    // A start under way elsewhere is not waited for.
    ASSERT_TRUE(bed.reg.begin_connecting(scripted_server("mute", "--init silent")));
    EXPECT_EQ(bed.failure(call_mcp_tool(bed.reg, "mute__echo", std::nullopt, json::Value())), "mute is not running");
}

TEST(McpTools, ACancelledCallLeavesItsStartToFinish) {
    Bed bed;
    bed.reg.replace_configured({scripted_server("late", "--init-delay-ms 800")});
    // The call is dropped after 200 ms, while the server answers initialize only after 800 ms, so
    // the cancel falls in the middle of the start. The state must still reach ready, which shows
    // that the start does not belong to the call.
    EXPECT_TRUE(bed.run_and_cancel(call_mcp_tool(bed.reg, "late__echo", std::nullopt, json::Value()), 200ms));
    EXPECT_EQ(bed.state_of("late"), "connecting");
    EXPECT_TRUE(state_is(bed, "late", "ready"));
    EXPECT_EQ(json::to_string(bed.run(call_mcp_tool(bed.reg, "late__echo", std::nullopt, json::Object{{"message", "x"}}))),
              R"({"content":[{"text":"x","type":"text"}]})");
}

// Tool names are split at their first "__" and servers are kept by name: a
// second server whose name sanitises to the first's, or a name holding "__",
// would be offered tools that reach another server or none.
TEST(McpTools, OnlyToolsThatCanBeCalledAreOffered) {
    Bed bed;
    bed.run(set_mcp(bed.reg, std::vector<ServerConfig>{
                                 scripted_server("files"),
                                 scripted_server("fi.les", tools_option(R"([{"name":"shadow"}])")),
                                 scripted_server("a__b"),
                                 scripted_server("ok"),
                             }));
    // Only the two usable servers are waited for; the refused ones are not started and would not
    // become ready.
    ASSERT_TRUE(state_is(bed, "files", "ready"));
    ASSERT_TRUE(state_is(bed, "ok", "ready"));
    std::vector<std::string> offered;
    // The offer is held in a named value because the loop below walks an array inside it; a
    // temporary would be gone before the first step.
    const json::Value offer = bed.run(exposed_mcp_tools(bed.reg));
    for (const auto& t : offer.get("tools")->as_array())
        offered.push_back(t.get("name")->as_string());
    // Of two servers with the same sanitised name the first one wins, so shadow is absent.
    EXPECT_EQ(offered, (std::vector<std::string>{"files__echo", "ok__echo"}));
    EXPECT_EQ(json::to_string(bed.run(call_mcp_tool(bed.reg, "files__echo", std::nullopt, json::Object{{"message", "1st"}}))),
              R"({"content":[{"text":"1st","type":"text"}]})");

    // Flattens each status row to "name state error", with "-" for no error text, so that the rows
    // before and after the reconnect compare as plain strings.
    auto rows = [&] {
        std::vector<std::string> out;
        const json::Value status = bed.reg.mcp_status();
        for (const auto& row : status.as_array()) {
            const json::Value* error = row.get("error");
            out.push_back(row.get("name")->as_string() + " " + row.get("state")->as_string() + " " +
                          (error && error->is_string() ? error->as_string() : "-"));
        }
        return out;
    };
    // Refused servers keep their place in the configured order and show the sanitised name, which
    // is why files appears twice.
    const std::vector<std::string> want = {
        "files ready -",
        "files failed another MCP server is named files (names keep only letters, digits, \"_\" and \"-\"): "
        "rename one of them",
        "a__b failed the name a__b holds \"__\", which would split its tools' names: rename the server",
        "ok ready -",
    };
    EXPECT_EQ(rows(), want);
    // Asking for a restart of an unusable server starts nothing.
    bed.run(mcp_reconnect(bed.reg, "a__b"));
    EXPECT_EQ(rows(), want);
    // Server tasks change the states too, so the map is read under its mutex. The failed row of
    // a__b comes from the name refusal, not from an entry here.
    std::lock_guard lk(bed.reg.states_m);
    EXPECT_EQ(bed.reg.states.count("a__b"), 0u);
}
