#include "core/tools/find/literal.hpp"

#include <gtest/gtest.h>
#include <re2/re2.h>

#include <map>
#include <random>

#include "core/tools/find/search.hpp"
#include "protocol/utf8.hpp"
#include "core/tools/find/tests/line_counts.hpp"
#include "testing/tool_test_util.hpp"

using namespace varnel;
using namespace varnel::core;

namespace {

// The first start of any of `lits` at or after `from`, one position at a time.
size_t naive_find(const std::string& hay, const std::vector<std::string>& lits, bool icase, size_t from) {
    for (size_t i = from; i < hay.size(); ++i)
        for (const auto& l : lits) {
            if (l.size() > hay.size() - i) continue;
            bool eq = true;
            for (size_t k = 0; k < l.size() && eq; ++k) {
                auto a = static_cast<unsigned char>(hay[i + k]), b = static_cast<unsigned char>(l[k]);
                eq = icase ? ascii_lower(a) == ascii_lower(b) : a == b;
            }
            if (eq) return i;
        }
    return std::string::npos;
}

// Every hit, in order, at every haystack length around the widths the sieve
// steps by: the wide steps, the narrow ones and the byte-at-a-time end agree.
TEST(LiteralSet, FindsWhatAByteByByteSearchFinds) {
    struct Case {
        std::vector<std::string> lits;
        bool icase;
    };
    const Case cases[] = {
        {{"PATH_MAX"}, false},          {{"path_max"}, true},        {{"ab"}, false},
        {{"x"}, false},                 {{"Q"}, true},               {{"aaaa"}, false},
        {{"PM_RESUME", "PATH_MAX", "EXIT_FAILURE"}, false},          {{"ab", "ba", "zz"}, true},
        {{"\xC3\xA9t\xC3\xA9", "t\xC3\xA9"}, false},
        {{"a long literal that is longer than a vector step"}, true},
    };
    const char alphabet[] = "aAbBxzQqPATH_MXpath_mx \n\xC3\xA9t";
    std::mt19937 rng(5);
    for (const auto& c : cases) {
        LiteralSet set(c.lits, c.icase);
        for (size_t len = 0; len < 180; ++len) {
            std::string hay;
            for (size_t i = 0; i < len; ++i) hay += alphabet[rng() % (sizeof alphabet - 1)];
            // Hits at the very end and across the first wide step.
            const std::string &first = c.lits.front(), &last = c.lits.back();
            if (len >= first.size() && rng() % 2) hay.replace(len - first.size(), first.size(), first);
            if (len >= 31 + last.size()) hay.replace(31, last.size(), last);
            std::vector<size_t> want, got;
            for (size_t p = naive_find(hay, c.lits, c.icase, 0); p != std::string::npos; p = naive_find(hay, c.lits, c.icase, p + 1))
                want.push_back(p);
            for (size_t p = set.find(hay.data(), hay.size(), 0); p != std::string::npos; p = set.find(hay.data(), hay.size(), p + 1))
                got.push_back(p);
            ASSERT_EQ(got, want) << c.lits[0] << " length " << len;
        }
    }
}

std::map<std::string, uint64_t> counts_of(const json::Value& answer) {
    std::map<std::string, uint64_t> got;
    for (auto& e : answer.get("counts")->as_array()) got[e.get("path")->as_string()] = e.get("count")->as_uint();
    return got;
}

// The lines found through literals (one, several a match must all hold, or
// an alternation's) or through a run of byte classes are the lines RE2 matches, one at a time, in the text as
// repaired to UTF-8, also in files with bytes that are not UTF-8.
TEST(Literals, SearchesAgreeWithTheExpressionLineByLine) {
    test::TempDir dir;
    std::mt19937 rng(17);
    const char* words[] = {"struct", "foo_ops", "struct x_ops", "PATH_MAX", "path_max", "Path", "_ops", "ab", "cd",
                           "\xFF", "\xC3", "\xC3\xA9", "\xEF\xBF\xBD", "a\xFF" "b", "invalid", "argument", "\r", "  ",
                           "ABCD_1234x", "WORLD_2024", "ABCDE_12345x", "AB_12c", "x_5y", "x_55y", "12-34", "b_3", "_", "9"};
    std::vector<std::string> texts;
    for (int f = 0; f < 16; ++f) {
        std::string text;
        int lines = 1 + static_cast<int>(rng() % (f < 8 ? 3 : 120));
        for (int l = 0; l < lines; ++l) {
            int n = static_cast<int>(rng() % 10);
            for (int w = 0; w < n; ++w) text += std::string(words[rng() % std::size(words)]) + (rng() % 3 ? " " : "");
            if (l % 2 == 0) text += "\n";
        }
        // Matches that end the file, where the sieves' last steps look.
        const char* last[] = {"ABCD_1234x", "x_55y", "12-34", "b_3", "PATH_MAX", "struct a_ops"};
        if (f % 2) text += last[f / 2 % std::size(last)];
        test::touch(dir / ("f" + std::to_string(f) + ".txt"), text);
        std::string fixed;
        protocol::append_lossy_utf8(fixed, text);
        texts.push_back(fixed);
    }
    struct Case {
        const char* pattern;
        bool icase;
        bool window = false;  // found through a run of byte classes
    };
    const Case cases[] = {
        {"PATH_MAX", false},        {"path_max", true},          {"struct \\w+_ops", false}, {"struct.*_ops", true},
        {"ab.*cd|_ops", false},     {"a\\xFFb", false},           {"\xEF\xBF\xBD", false},    {"a\xEF\xBF\xBD" "b", false},
        {"invalid argument", true}, {"PATH_MAX|path", false},    {"\xC3\xA9 ab", false},     {"(?i)path_max", false},
        {"[A-Z]{4,}_[0-9]{4,}[a-z]", false, true},               {"[A-Z]+_\\d{2}[a-z]?", false, true},
        {"\\d{2}-\\d+", false, true},                             {"x_\\d+y", false, true},
        {"[a-c]_[0-9]", false, true},                            {"\\w_\\d\\b", false, true},
        {"[^a]_9", false, true},                                {"\\pL_\\d", false, true},
        // Flags the pattern opens with reach to its end, across "|" too.
        {"(?i)invalid argument", false}, {"(?i)struct \\w+_OPS", false}, {"(?i)path_max|STRUCT", false},
        {"(?s)(?i)path.max", false},     {"(?ms)^path_MAX", false},       {"(?i)mask|path", false},
        {"(?-i)path_max", true},         {"(?i:path)_MAX", false},
    };
    for (const auto& c : cases) {
        if (c.window) {
            EXPECT_FALSE(ClassWindow::of_pattern(c.pattern).empty()) << c.pattern;
        }
        RE2::Options o;
        o.set_case_sensitive(!c.icase);
        RE2 re(c.pattern, o);
        ASSERT_TRUE(re.ok()) << c.pattern;
        std::map<std::string, uint64_t> want = test::re2_line_counts(texts, re);
        SearchParams p;
        p.pattern = c.pattern;
        p.ignore_case = c.icase;
        p.mode = "count";
        p.max = 1000;
        p.root = dir.path;
        p.path = dir.path;
        EXPECT_EQ(counts_of(search_files(p)), want) << c.pattern << (c.icase ? " (ignoring case)" : "");
    }
}

}  // namespace
