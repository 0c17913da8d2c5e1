/*
 * Pins down the pure configuration helpers with tables of inputs and expected results, without
 * starting a server. The first test covers names, retry delays and the local address check that
 * the launch and the supervisor depend on. The second sends JSON through the reader and back
 * through the writer, comparing either the text or the error message. The last covers equality and
 * the clean-up of a whole list. Each table row prints its input on failure, so a broken case can
 * be found without a debugger.
 */
#include "core/mcp/config.hpp"

#include <gtest/gtest.h>

#include "core/mcp/window_control.hpp"

using namespace varnel;
using namespace varnel::core;

TEST(McpConfig, NamesDelaysAndLocalUrls) {
    struct Name { const char* in; const char* out; };
    // Letters, digits, underscore and hyphen stay, and non-ASCII letters go. The cut to 24
    // characters comes after the filtering: ten leading spaces cost none of the 24 letters behind
    // them.
    for (auto c : {Name{"my server!", "myserver"}, Name{"a_b . c-d", "a_bc-d"},
                   Name{"abcdefghijklmnopqrstuvwxyzABCD", "abcdefghijklmnopqrstuvwx"},
                   Name{"          abcdefghijklmnopqrstuvwx", "abcdefghijklmnopqrstuvwx"},
                   Name{"文件服务器", ""}, Name{"Café", "Caf"}})
        EXPECT_EQ(sanitize_mcp_name(c.in), c.out) << c.in;

    struct Delay { uint32_t n; uint64_t secs; };
    // The delay doubles from 30 s and is capped: five failures give 30 * 16 = 480, while six would
    // give 960 and get 600. Zero counts like one, and the largest count must not overflow the
    // doubling.
    for (auto c : {Delay{0, 30}, Delay{1, 30}, Delay{2, 60}, Delay{5, 480}, Delay{6, 600}, Delay{11, 600},
                   Delay{UINT32_MAX, 600}})
        EXPECT_EQ(mcp_retry_delay(c.n), c.secs) << c.n;

    struct Url { const char* url; bool local; };
    for (auto c : {Url{"http://127.0.0.1", true}, Url{"http://127.0.0.1:8931/mcp", true}, Url{"http://localhost:3000", true},
                   Url{"http://[::1]", true}, Url{"http://[::1]:9000/mcp", true}, Url{"http://localhost/x", true},
                   Url{"https://localhost:3000", false}, Url{"HTTP://localhost", false},
                   Url{"http://192.168.1.5:3000", false}, Url{"http://localhost.example:3000", false},
                   Url{"http://127.0.0.10", false}, Url{"http://[::1", false}, Url{"localhost:3000", false},
                   Url{"", false}})
        EXPECT_EQ(is_local_mcp_url(c.url), c.local) << c.url;
}

TEST(McpConfig, ReadingAndWritingServerEntries) {
    struct Case { const char* json; const char* written_or_error; };
    // Output keys are sorted, and an absent command or URL and an empty env are left out. The
    // array form is positional: name, command, URL, env, where trailing elements may be missing. A
    // null command reads as absent, but a null env is an error.
    for (auto c : {
             Case{R"({"name":"a"})", R"({"name":"a"})"},
             Case{R"({"name":"a","command":null,"other":5})", R"({"name":"a"})"},
             Case{R"({"url":"http://localhost:1","env":{"K":"v"},"command":"run it","name":"a"})",
                  R"({"command":"run it","env":{"K":"v"},"name":"a","url":"http://localhost:1"})"},
             Case{R"({"name":"a","env":{}})", R"({"name":"a"})"},
             Case{R"(["a","c"])", R"({"command":"c","name":"a"})"},
             Case{R"(["a",null,"u",{"K":"v"}])", R"({"env":{"K":"v"},"name":"a","url":"u"})"},
             Case{R"({"command":"c"})", "missing field `name`"},
             Case{R"({"name":5})", "invalid type: integer `5`, expected a string"},
             Case{R"({"name":"a","env":"x"})", "invalid type: string \"x\", expected a map"},
             Case{R"({"name":"a","env":null})", "invalid type: null, expected a map"},
             Case{R"({"name":"a","env":{"K":1}})", "invalid type: integer `1`, expected a string"},
             Case{R"([])", "invalid length 0, expected struct ServerConfig with 4 elements"},
             Case{R"(["a",null,null,{},1])", "invalid length 5, expected fewer elements in array"},
             Case{R"(7)", "invalid type: integer `7`, expected struct ServerConfig"},
         }) {
        std::string got;
        try {
            // Either the rewritten JSON or the parse error lands in `got`, so one comparison
            // serves both kinds of row. Another exception type would fail the test.
            got = json::to_string(server_config_to_value(server_config_from_value(json::parse(c.json))));
        } catch (const json::ParseError& e) {
            got = e.what();
        }
        EXPECT_EQ(got, c.written_or_error) << c.json;
    }
    // One refused element refuses the list.
    EXPECT_THROW(server_configs_from_value(json::parse(R"([{"name":"a","command":"c"},5])")), json::ParseError);
    // A single entry is not accepted in place of a list.
    EXPECT_THROW(server_configs_from_value(json::parse(R"({"name":"a"})")), json::ParseError);
}

TEST(McpConfig, EqualityAndNormalising) {
    // The two differ only in the order their env entries are written, which must not matter.
    ServerConfig a{"s", "cmd", std::nullopt, {{"A", "1"}, {"B", "2"}}};
    ServerConfig b{"s", "cmd", std::nullopt, {{"B", "2"}, {"A", "1"}}};
    EXPECT_TRUE(server_config_eq(a, b));
    b.command = "";
    EXPECT_FALSE(server_config_eq(a, b));
    // Clearing both commands restores equality, which shows that the command alone caused the
    // mismatch above.
    b.command.reset();
    a.command.reset();
    EXPECT_TRUE(server_config_eq(a, b));
    b.env["A"] = "9";
    EXPECT_FALSE(server_config_eq(a, b));

    // The ideographic space U+3000 counts as white space too. A blank command next to a URL has to
    // go, because the launch prefers any command that is set.
    auto list = normalise_mcp_servers({
        {"my server", " run ", std::nullopt, {}},  // name sanitised, command kept untrimmed
        {"!!!", "run", std::nullopt, {}},          // no name left
        {"blank", "  \t\u3000", std::nullopt, {}}, // only white space and no URL
        {"both", " ", "http://localhost:1", {}},   // the URL alone stays
        {"my server", "other", std::nullopt, {}},  // equal names are not merged
    });
    // Five entries go in and three remain, in their original order. The assertion ends the test
    // before the indexing below could run past a shorter list.
    ASSERT_EQ(list.size(), 3u);
    EXPECT_EQ(list[0].name, "myserver");
    EXPECT_EQ(*list[0].command, " run ");
    EXPECT_EQ(list[1].name, "both");
    EXPECT_FALSE(list[1].command);
    EXPECT_EQ(*list[1].url, "http://localhost:1");
    EXPECT_EQ(list[2].name, "myserver");
}
