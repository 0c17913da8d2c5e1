#include "protocol/utf8.hpp"

#include <gtest/gtest.h>
#include <unicode/utf8.h>

#include <string>
#include <vector>

namespace varnel::protocol {
namespace {

Utf8Scan scan(std::string_view s, size_t& valid) {
    return scan_utf8(reinterpret_cast<const uint8_t*>(s.data()), s.size(), valid);
}

std::string encode(UChar32 cp) {
    char buf[4];
    int32_t n = 0;
    UBool error = false;
    U8_APPEND(buf, n, 4, cp, error);
    EXPECT_FALSE(error);
    return std::string(buf, n);
}

// Every scalar value is whole; each of its proper prefixes is a start that
// later bytes may finish, and becomes invalid once something else follows.
TEST(Utf8, EveryScalarValueAndItsPrefixes) {
    for (UChar32 cp = 0x80; cp <= 0x10FFFF; ++cp) {
        if (cp >= 0xD800 && cp <= 0xDFFF) continue;
        std::string whole = "ab" + encode(cp);
        size_t valid = 99;
        ASSERT_EQ(scan(whole, valid), Utf8Scan::Complete) << std::hex << cp;
        ASSERT_EQ(valid, whole.size());
        for (size_t cut = 3; cut < whole.size(); ++cut) {
            std::string part = whole.substr(0, cut);
            ASSERT_EQ(scan(part, valid), Utf8Scan::Incomplete) << std::hex << cp << " cut " << cut;
            ASSERT_EQ(valid, 2u);
            ASSERT_EQ(scan(part + "A", valid), Utf8Scan::Invalid) << std::hex << cp << " cut " << cut;
            ASSERT_EQ(valid, 2u);
        }
    }
}

// All two-byte strings agree with ICU on whether they are well-formed.
TEST(Utf8, AllPairsAgreeWithIcu) {
    for (int a = 0; a < 256; ++a) {
        for (int b = 0; b < 256; ++b) {
            const std::string pair{char(a), char(b)};
            const auto* s = reinterpret_cast<const uint8_t*>(pair.data());
            bool icu_ok = true;
            int32_t i = 0;
            while (i < 2) {
                UChar32 c;
                U8_NEXT(s, i, 2, c);
                if (c < 0) icu_ok = false;
            }
            EXPECT_EQ(is_valid_utf8(pair), icu_ok) << a << " " << b;
        }
    }
}

TEST(Utf8, IllFormedFormsAreInvalidWhereTheyStart) {
    struct Case {
        const char* bytes;
        size_t valid;
    };
    const Case cases[] = {
        {"xx\xC0\x80", 2},              // overlong NUL
        {"\xE0\x80\x80", 0},            // overlong three-byte
        {"\xF0\x80\x80\x80", 0},        // overlong four-byte
        {"0123456789abcdef\xED\xA0\x80", 16},  // surrogate after a full ASCII block
        {"\xF4\x90\x80\x80", 0},        // past U+10FFFF
        {"\xF5", 0},                    // never a lead byte
        {"a\x80", 1},                   // lone continuation
        {"\xE2\x82\xAC\xE2\x28", 3},    // good euro sign, then a broken one
    };
    for (const auto& c : cases) {
        size_t valid = 99;
        EXPECT_EQ(scan(c.bytes, valid), Utf8Scan::Invalid) << c.bytes;
        EXPECT_EQ(valid, c.valid) << c.bytes;
    }
}

TEST(Utf8, TrimTakesWhiteSpaceScalarsOnlyFromBothEnds) {
    struct Case {
        std::string_view in, out;
    };
    const Case cases[] = {
        {" \t\r\n x y \v\f", "x y"},
        {"\xC2\xA0\xE3\x80\x80x\xE2\x80\xA8\xE2\x81\x9F", "x"},  // NBSP, ideographic space; LS, MMSP
        {"\xE2\x80\x8Bx\xE2\x80\x8B", "\xE2\x80\x8Bx\xE2\x80\x8B"},    // zero-width space is not white space
        {"\xC0\xA0x\xC0\xA0", "\xC0\xA0x\xC0\xA0"},                      // an overlong space is no space
        {"x \xE3\x80", "x \xE3\x80"},                                    // a cut scalar ends the trim
        {"\x80 x", "\x80 x"},
        {" \xC2\x85 ", ""},
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(trim_unicode_space(c.in), c.out) << c.in;
}

TEST(Utf8, DecodeGivesReplacementAndStepsOneOnBadBytes) {
    std::string_view s = "a\xE2\x82\xAC\xED\xA0\x80\xF0\x9F\x98\x80";
    std::vector<uint32_t> got;
    for (size_t i = 0; i < s.size();) got.push_back(decode_utf8(s, i));
    EXPECT_EQ(got, (std::vector<uint32_t>{'a', 0x20AC, 0xFFFD, 0xFFFD, 0xFFFD, 0x1F600}));
    std::string back;
    for (uint32_t c : {0x41u, 0x7FFu, 0xFFFFu, 0x10FFFFu}) append_utf8(back, c);
    EXPECT_EQ(back, "A\xDF\xBF\xEF\xBF\xBF\xF4\x8F\xBF\xBF");
}

// One U+FFFD per maximal ill-formed subsequence: the examples of the Unicode
// standard (chapter 3, "U+FFFD Substitution of Maximal Subparts") and the
// cuts our own callers make (a text cut mid-character at either end).
TEST(Utf8, LossyReplacesEachMaximalSubpartOnce) {
    const std::string R = "\xEF\xBF\xBD";
    struct Case {
        std::string in, want;
    } cases[] = {
        // Bytes that never start a sequence, and overlong starts.
        {"\xC0\xAF\xE0\x80\xBF\xF0\x81\x82\x41", R + R + R + R + R + R + R + R + "A"},
        // Surrogates.
        {"\xED\xA0\x80\xED\xBF\xBF\xED\xAF\x41", R + R + R + R + R + R + R + R + "A"},
        // Past U+10FFFF, and bytes that are never valid.
        {"\xF4\x91\x92\x93\xFF\x41\x80\xBF\x42", R + R + R + R + R + "A" + R + R + "B"},
        // Truncated sequences: each valid start counts once.
        {"\xE1\x80\xE2\xF0\x91\x92\xF1\xBF\x41", R + R + R + R + "A"},
        // Cut at the end, and a lone continuation byte at the start.
        {"ab\xE2\x82", "ab" + R},
        {"\x82\xAC" "cd", R + R + "cd"},
        // Well-formed text passes unchanged, U+FFFD itself included.
        {"a\xE2\x82\xAC\xF0\x9F\x98\x80" + R, "a\xE2\x82\xAC\xF0\x9F\x98\x80" + R},
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(lossy_utf8(c.in), c.want) << c.in;
}

}  // namespace
}  // namespace varnel::protocol
