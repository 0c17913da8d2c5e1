/*
 * Pins down the tool layer as its callers see it: refused names, the catalogue, how the argument
 * readers treat wrong types, and the switch for writes in the folder. Expected messages and JSON
 * are literal, so a change of wording or order has to be repeated here. The dispatcher is given
 * only names it must refuse, so these tests run no tool.
 */
#include "core/tools/tools.hpp"

#include <gtest/gtest.h>

#include "core/base/settings.hpp"
#include "testing/tool_test_util.hpp"

using namespace varnel;
using namespace varnel::core;
using varnel::test::error_of;

namespace {

// Matching is by exact bytes: case and a trailing space matter. The prefix `browser_` selects a
// different error text, even with nothing after it, while plain `browser` is refused like other
// unknown names.
TEST(Dispatcher, NamesAreExactAndUnknownOnesAreRefused) {
    struct Case {
        const char* name;
        const char* error;
    } cases[] = {
        {"EXEC", "unknown tool: EXEC"},
        {"screen", "unknown tool: screen"},
        {"job", "unknown tool: job"},
        {"browse", "unknown tool: browse"},
        {"browser", "unknown tool: browser"},
        {"", "unknown tool: "},
        {"fs_read ", "unknown tool: fs_read "},
        {"browser_", "unknown browser tool browser_"},
        {"browser_zoom", "unknown browser tool browser_zoom"},
    };
    for (const auto& c : cases) EXPECT_EQ(error_of(run_device_tool(test::tool_call(c.name, "/nonexistent-root", nullptr, ToolAccess::Root, nullptr))), c.error) << c.name;
}

TEST(Catalogue, SeventeenEntriesInOrderWithDescriptionFirst) {
    json::Value cat = tool_catalogue();
    ASSERT_TRUE(cat.is_array());
    const auto& a = cat.as_array();
    std::vector<std::string> names;
    for (const auto& e : a) {
        ASSERT_EQ(e.as_object().size(), 2u);
        names.push_back(e.get("name")->as_string());
    }
    EXPECT_EQ(names, (std::vector<std::string>{"exec", "fs_write", "fs_edit", "fs_read", "fs_list", "fs_search",
                                               "fs_glob", "read_bytes", "browser_open", "browser_read",
                                               "browser_click", "browser_type", "browser_screenshot",
                                               "browser_close", "screen_capture", "job_output", "job_kill"}));
    // Comparing the serialized text also fixes the order of the members, which looking them up by
    // name would not show.
    EXPECT_EQ(json::to_string(a.front()),
              R"j({"description":"Run a command in the device root (long output keeps head and tail)","name":"exec"})j");
    EXPECT_EQ(json::to_string(a.back()), R"({"description":"Stop a background command","name":"job_kill"})");
}

TEST(Arguments, ReadersFollowTheirTypes) {
    json::Value args = json::parse(
        R"({"s":"x","n":500,"str_n":"500","neg":-1,"frac":2.5,"big":18446744073709551615,
            "t":true,"f":false,"str_t":"true","one":1,"null":null})");
    EXPECT_EQ(require_str_arg(args, "s"), "x");
    for (const char* k : {"n", "null", "absent", "t"}) {
        // Caught by hand because the message matters: a value of the wrong type is reported as
        // missing, just like an absent key.
        try {
            require_str_arg(args, k);
            ADD_FAILURE() << k;
        } catch (const Error& e) {
            EXPECT_EQ(e.message(), std::string("missing arg: ") + k);
        }
    }
    EXPECT_EQ(u64_arg(args, "n"), 500u);
    // The largest 64-bit value, 2^64 - 1; a reader going through a double or a signed integer
    // would not return it exactly.
    EXPECT_EQ(u64_arg(args, "big"), UINT64_MAX);
    for (const char* k : {"str_n", "neg", "frac", "absent", "t"}) EXPECT_EQ(u64_arg(args, k), std::nullopt) << k;
    EXPECT_TRUE(bool_arg(args, "t"));
    for (const char* k : {"f", "str_t", "one", "null", "absent"}) EXPECT_FALSE(bool_arg(args, k)) << k;
    EXPECT_EQ(opt_str_arg(args, "s"), "x");
    EXPECT_EQ(opt_str_arg(args, "n"), std::nullopt);

    // Arguments that are not an object make every key absent.
    for (const char* text : {"null", "[\"s\"]", "\"s\"", "3"}) {
        json::Value v = json::parse(text);
        EXPECT_EQ(u64_arg(v, "s"), std::nullopt);
        EXPECT_FALSE(bool_arg(v, "s"));
        EXPECT_THROW(require_str_arg(v, "s"), Error);
    }
}

// The flag outlives a single call, so the first check needs it untouched by earlier tests in the
// process, and the last step leaves it off for later ones.
TEST(WritesInFolder, SwitchRoundTrips) {
    EXPECT_FALSE(writes_in_folder_flag());
    set_writes_in_folder_flag(true);
    EXPECT_TRUE(writes_in_folder_flag());
    set_writes_in_folder_flag(false);
    EXPECT_FALSE(writes_in_folder_flag());
}

}  // namespace
