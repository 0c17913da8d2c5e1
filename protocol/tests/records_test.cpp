/*
 * Checks the plain data records in three forms: the JSON value written from a record, the record
 * read back from JSON text, and the debug text. The write tests compare whole serialized strings,
 * so key order and left-out members count as much as the values. The read tests go through
 * record_from_text, and the local refusal helper turns a ParseError into text that a table of
 * cases can compare. The debug tests cover records first, then the float, string and JSON value
 * forms those are built from.
 */
#include "protocol/records.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "protocol/debug_text.hpp"

using namespace varnel::protocol;
using varnel::json::ParseError;
using varnel::json::record_from_text;
using varnel::json::to_string;

namespace {

// R can't be deduced from the text, so callers name the record type. The caught error is given
// through bare(), whose wording has no line and column, unlike the message() texts in the RPC
// tests. Input that reads without an error gives "(read)", which matches no expected refusal, so a
// wrongly accepted text fails its case.
template <class R>
std::string refusal(std::string_view text) {
    try {
        record_from_text<R>(text);
    } catch (const ParseError& e) {
        return e.bare();
    }
    return "(read)";
}

}  // namespace

TEST(RecordValues, UsageAndQuotaAreWrittenInKeyOrder) {
    // The initializer follows declaration order, with cache_write 5 ahead of cache_read 7, while
    // the output is sorted by key. Different numbers in the neighbouring fields make a swapped
    // pair visible.
    UsageSummary u{3, 100, 5, 7, 20, -1, 0.0};
    EXPECT_EQ(to_string(usage_summary_to_value(u)),
              R"({"cache_read":7,"cache_write":5,"compactions":-1,"cost_usd":0.0,"input":100,"output":20,"requests":3})");
    // JSON has no notation for infinity or NaN, so such a cost is written as null and the member
    // itself stays.
    u.cost_usd = std::numeric_limits<double>::infinity();
    EXPECT_TRUE(usage_summary_to_value(u).get("cost_usd")->is_null());
    u.cost_usd = std::nan("");
    EXPECT_TRUE(usage_summary_to_value(u).get("cost_usd")->is_null());
    // JSON text puts a plus sign in the exponent; debug::float_text gives 1e16 for the same
    // number.
    u.cost_usd = 1e16;
    EXPECT_EQ(to_string(*usage_summary_to_value(u).get("cost_usd")), "1e+16");

    EXPECT_EQ(to_string(quota_window_to_value({"five_hour", 50.0, 1700000000})),
              R"({"name":"five_hour","resets_at":1700000000,"utilization":50.0})");
}

TEST(RecordValues, ChatSessionInfoLeavesOutAbsentAndFalseMembers) {
    // The four empty optionals and the two false flags at the end leave no trace in the JSON, but
    // the empty title is still written.
    ChatSessionInfo s{"c1", "", 1, 2, true, std::nullopt, std::nullopt, std::nullopt, std::nullopt, false, false};
    EXPECT_EQ(to_string(chat_session_info_to_value(s)),
              R"({"created_at":1,"id":"c1","running":true,"title":"","updated_at":2})");
    s.device = "pc";
    s.project = "P";
    s.project_id = "p1";
    s.folder = "/x";
    s.archived = true;
    s.on_computer = true;
    EXPECT_EQ(to_string(chat_session_info_to_value(s)),
              R"({"archived":true,"created_at":1,"device":"pc","folder":"/x","id":"c1","on_computer":true,)"
              R"("project":"P","project_id":"p1","running":true,"title":"","updated_at":2})");
    // An id of 0 is written out, although a reader would fill in 0 for a missing one.
    EXPECT_EQ(to_string(chat_record_to_value({0, 5, "user", "hi"})), R"({"at":5,"id":0,"kind":"user","text":"hi"})");
}

TEST(RecordRead, PresenceDefaultsAndRefusals) {
    // A null device reads like an absent one, the unknown member x is skipped along with its
    // nested content, and the missing archived and on_computer become false.
    auto s = record_from_text<ChatSessionInfo>(
        R"({"id":"a","title":"t","created_at":1,"updated_at":2,"running":false,"device":null,"x":[1,{}]})");
    EXPECT_EQ(s, (ChatSessionInfo{"a", "t", 1, 2, false, {}, {}, {}, {}, false, false}));
    auto r = record_from_text<ChatRecord>(R"({"at":5,"kind":"user","text":"hi"})");
    EXPECT_EQ(r, (ChatRecord{0, 5, "user", "hi"}));
    // A record may also come as an array with its fields in declaration order. The integer 50 is
    // accepted for the floating point utilization.
    auto q = record_from_text<QuotaWindow>(R"(["seven_day",50,9])");
    EXPECT_EQ(q, (QuotaWindow{"seven_day", 50.0, 9}));

    struct Case { std::string_view text; std::string want; };
    // With several fields missing, the first in declaration order is named: {} reports id. Names
    // are case-sensitive, so Title doesn't count as title. Null is refused for the flag archived,
    // though device accepts it. The repeated device is reported ahead of the missing title, and a
    // first value of null still counts as an occurrence.
    const Case session_cases[] = {
        {R"({})", "missing field `id`"},
        {R"({"id":"a","created_at":1,"updated_at":2})", "missing field `title`"},
        {R"({"id":"a","Title":"t","created_at":1,"updated_at":2,"running":true})", "missing field `title`"},
        {R"({"id":"a","title":"t","created_at":1,"updated_at":2,"running":true,"archived":null})",
         "invalid type: null, expected a boolean"},
        {R"({"id":"a","device":null,"device":"pc"})", "duplicate field `device`"},
        {R"(5)", "invalid type: integer `5`, expected struct ChatSessionInfo"},
    };
    for (const auto& c : session_cases) EXPECT_EQ(refusal<ChatSessionInfo>(c.text), c.want) << c.text;

    // The id has a default, so the first field missed here is at.
    EXPECT_EQ(refusal<ChatRecord>("{}"), "missing field `at`");
    EXPECT_EQ(refusal<ChatRecord>(R"({"at":1.5})"), "invalid type: floating point `1.5`, expected i64");
    // Integer fields go by how the number is written: 5.0 is refused although its value is whole.
    EXPECT_EQ(refusal<ChatRecord>(R"({"at":5.0})"), "invalid type: floating point `5.0`, expected i64");
    // A field with a default still has its type checked when it is present.
    EXPECT_EQ(refusal<ChatRecord>(R"({"id":"7"})"), "invalid type: string \"7\", expected i64");
    EXPECT_EQ(refusal<ChatHit>("{}"), "missing field `session`");
    EXPECT_EQ(refusal<ChatHit>("null"), "invalid type: null, expected struct ChatHit");
    EXPECT_EQ(refusal<QuotaWindow>("{}"), "missing field `name`");
    EXPECT_EQ(refusal<QuotaWindow>(R"({"name":"a"})"), "missing field `utilization`");
    EXPECT_EQ(refusal<QuotaWindow>(R"({"name":"a","utilization":1,"utilization":1})"),
              "duplicate field `utilization`");
    EXPECT_EQ(refusal<QuotaWindow>(R"({"name":"a","utilization":1,"resets_at":9.0})"),
              "invalid type: floating point `9.0`, expected i64");
    // The array form has to supply the required fields; one element out of three is too short.
    EXPECT_EQ(refusal<QuotaWindow>(R"(["a"])"), "invalid length 1, expected struct QuotaWindow with 3 elements");
    EXPECT_EQ(refusal<UsageSummary>("{}"), "missing field `requests`");
    // This is 2^63, one above the int64_t maximum. It still fits an unsigned 64-bit integer, so
    // the refusal calls it an integer with an invalid value.
    EXPECT_EQ(refusal<UsageSummary>(R"({"requests":9223372036854775808})"),
              "invalid value: integer `9223372036854775808`, expected i64");
    // One below the int64_t minimum fits no 64-bit integer. The number is then read as floating
    // point, so the refusal is about the type and shows the rounded value.
    EXPECT_EQ(refusal<UsageSummary>(R"({"requests":-9223372036854775809})"),
              "invalid type: floating point `-9.223372036854776e+18`, expected i64");
    EXPECT_EQ(refusal<UsageSummary>("[]"), "invalid length 0, expected struct UsageSummary with 7 elements");
    EXPECT_EQ(refusal<UsageSummary>("true"), "invalid type: boolean `true`, expected struct UsageSummary");
}

TEST(RecordDebug, RecordsInDeclarationOrder) {
    // Debug text keeps declaration order instead of sorting keys; the values 1 to 6 show at once
    // if two fields trade places.
    EXPECT_EQ(usage_summary_debug({1, 2, 3, 4, 5, 6, 0.25}),
              "UsageSummary { requests: 1, input: 2, cache_write: 3, cache_read: 4, output: 5, compactions: 6, "
              "cost_usd: 0.25 }");
    EXPECT_EQ(quota_window_debug({"five_hour", 50, -3}), "QuotaWindow { name: \"five_hour\", utilization: 50.0, resets_at: -3 }");
    EXPECT_EQ(chat_record_debug({0, 1, "user", "a\"b"}), "ChatRecord { id: 0, at: 1, kind: \"user\", text: \"a\\\"b\" }");
    EXPECT_EQ(chat_hit_debug({"s", "x", 2}), "ChatHit { session: \"s\", snippet: \"x\", at: 2 }");
    // Unlike the JSON form, debug text leaves nothing out: empty optionals appear as None and
    // false flags as false.
    ChatSessionInfo s{"c", "t", 1, 2, true, "pc", std::nullopt, std::nullopt, std::nullopt, false, true};
    EXPECT_EQ(chat_session_info_debug(s),
              "ChatSessionInfo { id: \"c\", title: \"t\", created_at: 1, updated_at: 2, running: true, "
              "device: Some(\"pc\"), project: None, project_id: None, folder: None, archived: false, on_computer: true }");
}

TEST(RecordDebug, FloatForms) {
    struct Case { double d; const char* want; };
    // Whole numbers keep a trailing .0 and negative zero keeps its sign. Exponent form begins at
    // 1e16 and below 0.0001: 9999999999999998.0 is still plain, while 0.00001 becomes 1e-5. The
    // digits are the shortest that read back to the same double, down to 5e-324, the smallest
    // positive one.
    const Case cases[] = {
        {0.0, "0.0"}, {-0.0, "-0.0"}, {2.0, "2.0"}, {0.5, "0.5"}, {0.1, "0.1"}, {1234.5, "1234.5"},
        {0.0001, "0.0001"}, {0.00001, "1e-5"}, {1.5e-7, "1.5e-7"}, {1e16, "1e16"}, {9999999999999998.0, "9999999999999998.0"},
        {1.2345678901234568e20, "1.2345678901234568e20"}, {-3e300, "-3e300"}, {5e-324, "5e-324"},
        {std::numeric_limits<double>::infinity(), "inf"}, {std::nan(""), "NaN"},
    };
    for (const auto& c : cases) EXPECT_EQ(debug::float_text(c.d), c.want) << c.d;
}

TEST(RecordDebug, TextEscapes) {
    struct Case { std::string in; std::string want; };
    const Case cases[] = {
        {"plain", R"("plain")"},
        {"q\"b\\", R"("q\"b\\")"},
        {std::string("\t\r\n\0", 4), R"("\t\r\n\0")"},
        {"\x01\x1f\x7f", R"("\u{1}\u{1f}\u{7f}")"},
        {"it's é 漢字 😀", "\"it's é 漢字 😀\""},
        {"\u00a0|\u200b|\u2028|\u00ad", R"("\u{a0}|\u{200b}|\u{2028}|\u{ad}")"},  // separators and format characters
        {"e\u0301", R"("e\u{301}")"},                                              // combining acute accent
        {"\ue000", R"("\u{e000}")"},                                               // private use
        {"\u0378", R"("\u{378}")"},                                                // unassigned
        {"\xff", "\"\xEF\xBF\xBD\""},                                              // not UTF-8
    };
    for (const auto& c : cases) EXPECT_EQ(debug::text(c.in), c.want) << c.in;
}

TEST(RecordDebug, JsonValues) {
    // Object keys are sorted here too, and numbers use the JSON spelling, so 1e16 appears as 1e+16
    // and not as float_text would give it.
    auto v = varnel::json::parse(R"({"b":[true,null,"x"],"a":1,"c":{},"d":[],"e":2.5,"f":-3,"g":1e16})");
    EXPECT_EQ(debug::text(v),
              R"(Object {"a": Number(1), "b": Array [Bool(true), Null, String("x")], "c": Object {}, )"
              R"("d": Array [], "e": Number(2.5), "f": Number(-3), "g": Number(1e+16)})");
    std::optional<std::vector<QuotaWindow>> none;
    EXPECT_EQ(debug::text(none), "None");
    EXPECT_EQ(debug::text(std::optional<int64_t>(-4)), "Some(-4)");
    // A C++ vector prints as bare brackets, whereas an empty JSON array prints as Array [].
    EXPECT_EQ(debug::text(std::vector<ChatHit>{}), "[]");
}
