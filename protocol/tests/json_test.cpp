/*
 * Pins down the JSON reader and writer: the kind each number gets, the exact text written, and the
 * message and position of errors. Values are checked through the generic tree, then through
 * records whose Describe specializations map JSON names to struct members. Records are read by two
 * paths, straight from text or from an already parsed Value. The paths differ in what they report:
 * reading from text gives field errors a line and column, while a held Value has none to give and
 * offers its members in sorted order.
 */
#include "protocol/json.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace varnel::json;

namespace {

// These records have one member each, so an error can only concern that member's type or the
// record's own shape.
struct U16Rec { uint16_t v; };
struct U64Rec { uint64_t v; };
struct I64Rec { int64_t v; };
struct F64Rec { double v; };
struct BoolRec { bool v; };
struct ListRec { std::vector<std::string> v; };
// Covers three kinds of presence: id and name are required, note may be absent or null, and count
// falls back to a default when absent.
struct Mixed {
    uint64_t id;
    std::string name;
    std::optional<std::string> note;
    int64_t count;
};

}  // namespace

// The expecting text is what errors print when the whole record has the wrong type. The
// specializations stand between two unnamed namespaces because a template can only be specialized
// in a namespace that encloses it.
template <> struct varnel::json::Describe<U16Rec> {
    static constexpr std::string_view expecting = "struct U16Rec";
    static inline const auto fields = std::make_tuple(field("v", &U16Rec::v));
};
template <> struct varnel::json::Describe<U64Rec> {
    static constexpr std::string_view expecting = "struct U64Rec";
    static inline const auto fields = std::make_tuple(field("v", &U64Rec::v));
};
template <> struct varnel::json::Describe<I64Rec> {
    static constexpr std::string_view expecting = "struct I64Rec";
    static inline const auto fields = std::make_tuple(field("v", &I64Rec::v));
};
template <> struct varnel::json::Describe<F64Rec> {
    static constexpr std::string_view expecting = "struct F64Rec";
    static inline const auto fields = std::make_tuple(field("v", &F64Rec::v));
};
template <> struct varnel::json::Describe<BoolRec> {
    static constexpr std::string_view expecting = "struct BoolRec";
    static inline const auto fields = std::make_tuple(field("v", &BoolRec::v));
};
template <> struct varnel::json::Describe<ListRec> {
    static constexpr std::string_view expecting = "struct ListRec";
    static inline const auto fields = std::make_tuple(field("v", &ListRec::v));
};
template <> struct varnel::json::Describe<Mixed> {
    static constexpr std::string_view expecting = "struct Mixed";
    // The tuple's order matters: members are written in it, and array elements are assigned in it,
    // so [1,"n"] sets id and name.
    static inline const auto fields = std::make_tuple(field("id", &Mixed::id), field("name", &Mixed::name),
                                                      field("note", &Mixed::note), defaulted("count", &Mixed::count));
};

namespace {

// Returning "accepted" lets good and bad inputs share one table. Only ParseError is caught; any
// other exception fails the test.
template <class R>
std::string text_error(std::string_view text) {
    try {
        record_from_text<R>(text);
    } catch (const ParseError& e) {
        return e.message();
    }
    return "accepted";
}

// The text becomes a Value first and is converted after that, so field errors carry no position.
// The text should be valid JSON, since a syntax error would be returned here as well.
template <class R>
std::string value_error(std::string_view text) {
    try {
        record_from_value<R>(parse(text));
    } catch (const ParseError& e) {
        return e.message();
    }
    return "accepted";
}

TEST(JsonValue, ObjectsAreSortedAndLaterDuplicatesWin) {
    EXPECT_EQ(to_string(parse(R"({"b":1,"a":[true,null],"b":2})")), R"({"a":[true,null],"b":2})");
    Value v;
    // Assigning by key turns the empty Value into an object, also one level down, where v["a"] is
    // created by the access itself.
    v["z"] = 1;
    v["a"]["y"] = "x";
    v["m"] = Array{Value(1.5), Value(-3), Value(nullptr)};
    EXPECT_EQ(to_string(v), R"({"a":{"y":"x"},"m":[1.5,-3,null],"z":1})");
}

TEST(JsonValue, NumberKinds) {
    struct Case { const char* text; Value::Kind kind; };
    // Integers without a sign are UInt up to 2^64 - 1 and negative ones Int down to -2^63; one
    // step beyond either end gives Float. A fraction or an exponent gives Float even for a whole
    // value such as 1e3. So does -0, because an integer cannot keep the sign of zero.
    for (auto c : {Case{"0", Value::Kind::UInt}, Case{"18446744073709551615", Value::Kind::UInt},
                   Case{"-1", Value::Kind::Int}, Case{"-9223372036854775808", Value::Kind::Int},
                   Case{"-9223372036854775809", Value::Kind::Float}, Case{"18446744073709551616", Value::Kind::Float},
                   Case{"1.0", Value::Kind::Float}, Case{"1e3", Value::Kind::Float}, Case{"-0", Value::Kind::Float}}) {
        EXPECT_EQ(parse(c.text).kind(), c.kind) << c.text;
    }
    // The sign bit is tested because -0.0 == 0.0 holds.
    EXPECT_TRUE(std::signbit(parse("-0").as_float()));
    EXPECT_EQ(parse("18446744073709551616").as_float(), 18446744073709551616.0);
}

TEST(JsonWrite, Floats) {
    struct Case { double d; const char* text; };
    // Whole values keep a .0, so they read back as Float. Plain notation covers 0.00001 up to just
    // below 1e16: 9999999999999998.0 is written out, while 1e16 becomes 1e+16 and 0.000001 becomes
    // 1e-6. JSON has no number for NaN or infinity, so both become null.
    for (auto c : {Case{2, "2.0"}, Case{0.1, "0.1"}, Case{1e16, "1e+16"}, Case{1.2345678901234568e20, "1.2345678901234568e+20"},
                   Case{0.000001, "1e-6"}, Case{0.00001, "0.00001"}, Case{-0.0, "-0.0"}, Case{0.0, "0.0"},
                   Case{0.5, "0.5"}, Case{1234.5, "1234.5"}, Case{1.5e-7, "1.5e-7"}, Case{1e-300, "1e-300"},
                   Case{18446744073709551616.0, "1.8446744073709552e+19"}, Case{9999999999999998.0, "9999999999999998.0"},
                   Case{std::numeric_limits<double>::quiet_NaN(), "null"},
                   Case{-std::numeric_limits<double>::infinity(), "null"}}) {
        EXPECT_EQ(float_text(c.d), c.text);
    }
}

TEST(JsonWrite, StringsAndIntegers) {
    EXPECT_EQ(to_string(Value("\"\n\x01\xC3\xA9\x7F")), "\"\\\"\\n\\u0001\xC3\xA9\x7F\"");
    EXPECT_EQ(to_string(Value("\b\t\f\r\\\x1f")), R"("\b\t\f\r\\\u001f")");
    EXPECT_EQ(to_string(Value(UINT64_MAX)), "18446744073709551615");
    EXPECT_EQ(to_string(Value(INT64_MIN)), "-9223372036854775808");
}

TEST(JsonRead, SyntaxErrorsCarryPositions) {
    struct Case { const char* text; const char* error; };
    for (auto c : {Case{"", "EOF while parsing a value at line 1 column 0"},
                   Case{"x", "expected value at line 1 column 1"},
                   Case{"{\"a\" 1}", "expected `:` at line 1 column 6"},
                   Case{"\"abc", "EOF while parsing a string at line 1 column 4"},
                   Case{"\"\\q\"", "invalid escape at line 1 column 3"},
                   Case{"[1,]", "trailing comma at line 1 column 4"},
                   Case{"1 2", "trailing characters at line 1 column 3"},
                   Case{"[1,\n 2 x", "expected `,` or `]` at line 2 column 4"},
                   Case{"\"\x01\"", "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 2"},
                   Case{"\"\xff\"", "invalid unicode code point at line 1 column 2"},
                   Case{"01", "invalid number at line 1 column 2"},
                   Case{"1e400", "number out of range at line 1 column 5"},
                   Case{"{1:2}", "key must be a string at line 1 column 2"}}) {
        try {
            parse(c.text);
            ADD_FAILURE() << "accepted " << c.text;
        } catch (const ParseError& e) {
            EXPECT_EQ(e.message(), c.error) << c.text;
        }
    }
}

TEST(JsonRead, LoneSurrogatesReadAsReplacementWhenAsked) {
    const std::string fffd = "\xEF\xBF\xBD";
    struct Case { const char* text; std::string want; };
    // Only a high half directly followed by a low one forms a character. With two high halves and
    // a low one, the first is replaced and the second pairs with the third. Whatever follows a
    // lone half, such as x or \n, is kept.
    for (const auto& c : {Case{R"("\ud83d\ude00")", "\xF0\x9F\x98\x80"},
                          Case{R"("a\ud83d")", "a" + fffd},
                          Case{R"("\ude00b")", fffd + "b"},
                          Case{R"("\ud83dx")", fffd + "x"},
                          Case{R"("\ud83d\n")", fffd + "\n"},
                          Case{R"("\ud83d\ud83d\ude00")", fffd + "\xF0\x9F\x98\x80"},
                          Case{R"("\ude00\ud83d")", fffd + fffd}}) {
        Value v = parse(c.text, LoneSurrogates::Replace);
        EXPECT_EQ(v.as_string(), c.want) << c.text;
        // The same texts inside an ignored member must not throw either.
        std::string wrapped = std::string(R"({"k":)") + c.text + "}";
        Reader r(wrapped, LoneSurrogates::Replace);
        EXPECT_NO_THROW(r.ignore_value()) << c.text;
    }
    // Strict by default, and a broken escape after a high half is still refused.
    EXPECT_THROW(parse(R"("\ude00")"), ParseError);
    EXPECT_THROW(parse(R"("\ud83d\u12")", LoneSurrogates::Replace), ParseError);
}

TEST(JsonRead, DepthLimit) {
    // The 128th bracket is refused as it opens, hence column 128, before any closing bracket is
    // read.
    std::string ok(127, '['), bad(128, '[');
    ok += std::string(127, ']');
    bad += std::string(128, ']');
    EXPECT_NO_THROW(parse(ok));
    try {
        parse(bad);
        FAIL();
    } catch (const ParseError& e) {
        EXPECT_EQ(e.message(), "recursion limit exceeded at line 1 column 128");
    }
}

// A repeated member is an error here, unlike in a Value, where the later one wins. Missing fields
// are reported before trailing text, so {} x complains about v. An array may stand for a record:
// [1,"n"] fits Mixed because note and count may be absent, [1] lacks name, and a fifth element
// counts as trailing characters.
TEST(JsonRecord, FieldTypesFromText) {
    struct Case { std::string got; const char* want; };
    // A number gets its kind before it is fitted to the field: 65536 is an integer out of range
    // for u16, an invalid value, while 2.0 and -0 are floating point, an invalid type. Columns
    // show how far the reader got: the last digit of 65536 is character 10, but [1] is refused at
    // column 5, before its bracket is consumed.
    for (auto c : {
             Case{text_error<U16Rec>(R"({"v":65535})"), "accepted"},
             Case{text_error<U16Rec>(R"({"v":65536})"), "invalid value: integer `65536`, expected u16 at line 1 column 10"},
             Case{text_error<U16Rec>(R"({"v":-1})"), "invalid value: integer `-1`, expected u16 at line 1 column 7"},
             Case{text_error<U16Rec>(R"({"v":2.0})"), "invalid type: floating point `2.0`, expected u16 at line 1 column 8"},
             Case{text_error<U16Rec>(R"({"v":null})"), "invalid type: null, expected u16 at line 1 column 9"},
             Case{text_error<U64Rec>(R"({"v":18446744073709551615})"), "accepted"},
             Case{text_error<U64Rec>(R"({"v":18446744073709551616})"),
                  "invalid type: floating point `1.8446744073709552e+19`, expected u64 at line 1 column 25"},
             Case{text_error<U64Rec>(R"({"v":-0})"), "invalid type: floating point `-0.0`, expected u64 at line 1 column 7"},
             Case{text_error<U64Rec>(R"({"v":"1"})"), "invalid type: string \"1\", expected u64 at line 1 column 8"},
             Case{text_error<U64Rec>(R"({"v":[1]})"), "invalid type: sequence, expected u64 at line 1 column 5"},
             Case{text_error<I64Rec>(R"({"v":9223372036854775808})"),
                  "invalid value: integer `9223372036854775808`, expected i64 at line 1 column 24"},
             Case{text_error<F64Rec>(R"({"v":"3"})"), "invalid type: string \"3\", expected f64 at line 1 column 8"},
             Case{text_error<BoolRec>(R"({"v":null})"), "invalid type: null, expected a boolean at line 1 column 9"},
             Case{text_error<ListRec>(R"({"v":null})"), "invalid type: null, expected a sequence at line 1 column 9"},
             Case{text_error<ListRec>(R"({"v":["a",1]})"), "invalid type: integer `1`, expected a string at line 1 column 11"},
             Case{text_error<U64Rec>(R"("yes")"), "invalid type: string \"yes\", expected struct U64Rec at line 1 column 5"},
             Case{text_error<U64Rec>(R"({"v":1,"v":2})"), "duplicate field `v` at line 1 column 10"},
             Case{text_error<U64Rec>(R"({})"), "missing field `v` at line 1 column 2"},
             Case{text_error<U64Rec>(R"({} x)"), "missing field `v` at line 1 column 2"},
             Case{text_error<U64Rec>(R"({"v":1} x)"), "trailing characters at line 1 column 9"},
             Case{text_error<U64Rec>(R"([])"), "invalid length 0, expected struct U64Rec with 1 element at line 1 column 2"},
             Case{text_error<Mixed>(R"([1])"), "invalid length 1, expected struct Mixed with 4 elements at line 1 column 3"},
             Case{text_error<Mixed>(R"([1,"n"])"), "accepted"},
             Case{text_error<Mixed>(R"([1,"n",null,5,6])"), "trailing characters at line 1 column 15"},
         }) {
        EXPECT_EQ(c.got, c.want);
    }
    F64Rec f = record_from_text<F64Rec>(R"({"v":3})");
    EXPECT_EQ(f.v, 3.0);
}

TEST(JsonRecord, PresenceAndHeldValues) {
    // Members may come in any order, and the unknown one is skipped with all it contains. A null
    // note reads as absent.
    Mixed m = record_from_text<Mixed>(R"({"name":"a","other":{"x":[1,{}]},"id":7,"note":null})");
    EXPECT_EQ(m.id, 7u);
    EXPECT_EQ(m.name, "a");
    EXPECT_FALSE(m.note);
    EXPECT_EQ(m.count, 0);
    // Writing drops an empty note but keeps count even at its default.
    EXPECT_EQ(record_to_string(m), R"({"id":7,"name":"a","count":0})");
    m.note = "n";
    EXPECT_EQ(record_to_string(m), R"({"id":7,"name":"a","note":"n","count":0})");

    // Held values: keys in sorted order decide which error comes first; no position.
    EXPECT_EQ(value_error<Mixed>(R"({"name":1,"id":"x"})"), "invalid type: string \"x\", expected u64");
    EXPECT_EQ(value_error<Mixed>(R"({"name":"a"})"), "missing field `id`");
    // The default applies only to an absent member; null is a value of the wrong type.
    EXPECT_EQ(value_error<Mixed>(R"({"id":1,"name":"a","count":null})"), "invalid type: null, expected i64");
    EXPECT_EQ(value_error<Mixed>(R"(true)"), "invalid type: boolean `true`, expected struct Mixed");
    // A held array knows its size, so the extra element is reported by length and not as trailing
    // characters.
    EXPECT_EQ(value_error<Mixed>(R"([1,"a",null,2,3])"), "invalid length 5, expected fewer elements in array");
}

}  // namespace
