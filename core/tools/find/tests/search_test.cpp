/*
 * Runs the fs_search tool on small trees written to a temporary directory and checks the JSON it
 * answers: which lines, files and counts, in what order, and when the answer says it was cut. Most
 * tests own a Search, whose TempDir is both the tree and the root of its calls, so tests share no
 * files. Fixed cases pin exact answers, while two seeded random ones compare line counts with an
 * independent judge, RE2 applied line by line or the rg program. The last test drives the
 * coroutine on its own io_context, because it has to cancel the call while it runs.
 */
#include "core/tools/find/search.hpp"

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <gtest/gtest.h>
#include <re2/re2.h>

#include <cstdio>
#include <map>

#include "core/tools/find/tests/line_counts.hpp"
#include "testing/tool_test_util.hpp"

using namespace varnel;
using namespace varnel::core;
using varnel::test::error_of;
using varnel::test::run_sync;
using varnel::test::TempDir;
using varnel::test::touch;
using varnel::test::command_output;
namespace fs = std::filesystem;

namespace {

// A tree and the calls made on it. `run` is for calls that succeed, `fail` for those that must
// not, giving the error's message. `text` serialises the whole answer with its keys in
// alphabetical order, so a stray or absent key such as "truncated" fails a comparison too.
struct Search {
    TempDir dir;
    ToolCall call(json::Value args) const { return test::tool_call("fs_search", dir.path, std::move(args)); }
    json::Value run(json::Value args) { return run_sync(fs_search(call(std::move(args)))); }
    std::string fail(json::Value args) { return error_of(fs_search(call(std::move(args)))); }
    std::string text(json::Value args) { return json::to_string(run(std::move(args))); }
};

std::string ten_lines(std::initializer_list<int> matching) {
    std::string s;
    for (int i = 1; i <= 10; ++i) {
        bool m = std::find(matching.begin(), matching.end(), i) != matching.end();
        s += (m ? "hit " : "line ") + std::to_string(i) + "\n";
    }
    return s;
}

TEST(Search, FailuresInOrder) {
    Search s;
    EXPECT_EQ(s.fail(json::Object{}), "missing arg: pattern");
    EXPECT_EQ(s.fail(json::Object{{"pattern", ""}}), "pattern must not be empty");
    EXPECT_TRUE(s.fail(json::Object{{"pattern", "("}}).starts_with("bad regex: ")) << s.fail(json::Object{{"pattern", "("}});
    EXPECT_TRUE(s.fail(json::Object{{"pattern", "a"}, {"glob", "["}}).starts_with("bad glob **/[: "));
    EXPECT_TRUE(s.fail(json::Object{{"pattern", "a"}, {"glob", std::string(10000, '{')}}).starts_with("bad glob **/{{"));
    // Both arguments are bad here, and the error names the regex: the pattern is checked before
    // the glob.
    EXPECT_TRUE(s.fail(json::Object{{"pattern", "(", }, {"glob", "["}}).starts_with("bad regex: "));
    // A program far beyond the size limit is refused, not built.
    EXPECT_TRUE(s.fail(json::Object{{"pattern", "(\\pL{50}){50}"}}).starts_with("bad regex: "));
}

TEST(Search, ModesOfMatching) {
    Search s;
    // The literal is split before "elvin" because a hex escape takes every hex digit that follows,
    // and the "e" would become part of it.
    touch(s.dir / "a.txt", "a.b\naxb\nERROR here\n \nx\xE2\x84\xAA" "elvin\n");
    // Line numbers of the entries in "matches". No caller asks for context, so each entry is a
    // match. The answer needs a name of its own, since the loop refers into it.
    auto lines = [&](json::Value args) {
        std::vector<uint64_t> out;
        json::Value r = s.run(std::move(args));
        for (auto& m : r.get("matches")->as_array()) out.push_back(m.get("line")->as_uint());
        return out;
    };
    using L = std::vector<uint64_t>;
    EXPECT_EQ(lines(json::Object{{"pattern", "a.b"}, {"literal", true}}), (L{1}));
    EXPECT_EQ(lines(json::Object{{"pattern", "a.b"}}), (L{1, 2}));
    EXPECT_EQ(lines(json::Object{{"pattern", "error"}, {"ignore_case", true}}), (L{3}));
    // The string "true" is not the boolean: case still counts, and "error" does not find "ERROR".
    EXPECT_EQ(lines(json::Object{{"pattern", "error"}, {"ignore_case", "true"}}), (L{}));
    // A pattern of one space is not trimmed away as if empty; it finds "ERROR here" and the line
    // that is a single space.
    EXPECT_EQ(lines(json::Object{{"pattern", " "}}), (L{3, 4}));
    // The Kelvin sign folds to k: the prefilter must not hide it.
    EXPECT_EQ(lines(json::Object{{"pattern", "kelvin"}, {"ignore_case", true}}), (L{5}));
    // A literal search that ignores case has to fold beyond ASCII as well, so comparing
    // ASCII-lowered bytes alone would miss this line.
    EXPECT_EQ(lines(json::Object{{"pattern", "kelvin"}, {"ignore_case", true}, {"literal", true}}), (L{5}));
}

TEST(Search, ContextBlocks) {
    Search s;
    touch(s.dir / "f.txt", ten_lines({4, 6}));
    auto r = s.run(json::Object{{"pattern", "hit"}, {"context", 2}});
    std::string want;
    for (int i = 2; i <= 8; ++i) {
        bool m = i == 4 || i == 6;
        want += std::string(want.empty() ? "" : ",") + "{" + (m ? "" : "\"ctx\":true,") + "\"line\":" +
                std::to_string(i) + ",\"path\":\"f.txt\",\"text\":\"" + (m ? "hit " : "line ") + std::to_string(i) +
                "\"}";
    }
    // An answer that was not cut has no "truncated" key at all, rather than one set to false.
    EXPECT_EQ(json::to_string(r), "{\"files_scanned\":1,\"matches\":[" + want + "]}");
    // Context stops at both ends of the file, so 50 gives just the ten lines.
    EXPECT_EQ(s.run(json::Object{{"pattern", "hit"}, {"context", 50}}).get("matches")->as_array().size(), 10u);
    // A negative context counts as none: only the two matches are left.
    EXPECT_EQ(s.run(json::Object{{"pattern", "hit"}, {"context", -1}}).get("matches")->as_array().size(), 2u);
    touch(s.dir / "f.txt", ten_lines({1}));
    auto first = s.run(json::Object{{"pattern", "hit"}, {"context", 3}}).get("matches")->as_array();
    ASSERT_EQ(first.size(), 4u);
    EXPECT_EQ(first.front().get("line")->as_uint(), 1u);
    EXPECT_EQ(first.back().get("line")->as_uint(), 4u);
    // max 5 and context 2: a first block of five lines fills the answer, the next match stops it.
    touch(s.dir / "f.txt", ten_lines({3, 9}));
    auto capped = s.run(json::Object{{"pattern", "hit"}, {"context", 2}, {"max", 5}});
    EXPECT_EQ(capped.get("matches")->as_array().size(), 5u);
    EXPECT_TRUE(capped.get("truncated")->as_bool());
    // Matches at the end of a file, inside the block of an earlier one.
    touch(s.dir / "f.txt", ten_lines({8, 9, 10}));
    auto tail = s.run(json::Object{{"pattern", "hit"}, {"context", 2}});
    EXPECT_EQ(tail.get("matches")->as_array().size(), 5u);
}

TEST(Search, FilesAndCountModes) {
    Search s;
    touch(s.dir / "a.txt", "x x x\nno\nx\n");
    touch(s.dir / "b.txt", "x\n");
    touch(s.dir / "c.txt", "x\n");
    touch(s.dir / "d.txt", "none\n");
    // The third matching file is what proves there is more than `max`, so c.txt is scanned and
    // counted but not listed, and d.txt is never counted.
    EXPECT_EQ(s.text(json::Object{{"pattern", "x"}, {"mode", "files"}, {"max", 2}}),
              R"({"files":["a.txt","b.txt"],"files_scanned":3,"truncated":true})");
    // With exactly two matching files left the limit is met but not passed: d.txt is scanned as
    // the third file, and the answer is not marked as cut.
    fs::remove(s.dir / "c.txt");
    EXPECT_EQ(s.text(json::Object{{"pattern", "x"}, {"mode", "files"}, {"max", 2}}),
              R"({"files":["a.txt","b.txt"],"files_scanned":3})");
    // Lines are counted, not occurrences: "x x x" adds one, so a.txt has 2 and the total is 3.
    EXPECT_EQ(s.text(json::Object{{"pattern", "x"}, {"mode", "count"}}),
              R"({"counts":[{"count":2,"path":"a.txt"},{"count":1,"path":"b.txt"}],"files_scanned":3,"total":3})");
    // An unknown mode reads as content, with the limit of the other modes.
    std::string many;
    // 600 matching lines are more than either default limit, so the sizes below are the limits
    // themselves: 500 for the unknown mode, 100 when no mode is given.
    for (int i = 0; i < 600; ++i) many += "x\n";
    touch(s.dir / "b.txt", many);
    EXPECT_EQ(s.run(json::Object{{"pattern", "x"}, {"mode", "lines"}}).get("matches")->as_array().size(), 500u);
    EXPECT_EQ(s.run(json::Object{{"pattern", "x"}}).get("matches")->as_array().size(), 100u);
}

TEST(Search, WhatIsSkipped) {
    Search s;
    // Exactly 1 MiB, the largest size a walk still searches; over.txt has one byte more and is
    // passed over.
    std::string big(1048576, 'a');
    // Splits the text into two lines that both end in "a", which is why "a$" counts 2 in over.txt
    // below.
    big[10] = '\n';
    touch(s.dir / "exact.txt", big);
    touch(s.dir / "over.txt", big + "a");
    // The length is given because a string built from the bare literal would end at its zero byte.
    touch(s.dir / "nul.txt", std::string("a\0b\n", 4));
    touch(s.dir / "utf16.txt", std::string("\xFF\xFE" "a\0b\0", 6));
    touch(s.dir / ".hidden.txt", "a\n");
    touch(s.dir / "node_modules/m.txt", "a\n");
    touch(s.dir / "legacy.txt", "caf\xE9 and a\n");
    auto r = s.run(json::Object{{"pattern", "a"}, {"mode", "files"}});
    // The count of 2 shows that skipped files are left out of files_scanned, not just out of the
    // list.
    EXPECT_EQ(json::to_string(r), R"({"files":["exact.txt","legacy.txt"],"files_scanned":2})");
    auto legacy = s.run(json::Object{{"pattern", "and"}, {"glob", "legacy.txt"}});
    // The lone byte E9 is not valid UTF-8 and is reported as U+FFFD; the rest of the line is kept.
    EXPECT_EQ(legacy.get("matches")->as_array()[0].get("text")->as_string(), "caf\xEF\xBF\xBD and a");
    // Named as the path, the large file is searched.
    EXPECT_EQ(s.text(json::Object{{"pattern", "a$"}, {"path", "over.txt"}, {"mode", "count"}}),
              R"({"counts":[{"count":2,"path":"over.txt"}],"files_scanned":1,"total":2})");
}

TEST(Search, LargeFileNamedAsThePathStreams) {
    Search s;
    std::string big;
    for (int i = 1; i <= 400000; ++i) big += (i % 100000 == 0 ? "needle " : "hay ") + std::to_string(i) + "\n";
    touch(s.dir / "big.log", big);
    auto r = s.run(json::Object{{"pattern", "needle"}, {"path", "big.log"}, {"context", 1}});
    // A reference into `r`, which therefore has to stay alive as long as `m` is used.
    auto& m = r.get("matches")->as_array();
    ASSERT_EQ(m.size(), 11u);  // three blocks of three lines, and the last line with one before it
    EXPECT_EQ(m[0].get("line")->as_uint(), 99999u);
    EXPECT_EQ(m[1].get("text")->as_string(), "needle 100000");
    EXPECT_EQ(m[10].get("line")->as_uint(), 400000u);
    // A zero byte at the end still makes it not text.
    touch(s.dir / "big.log", big + std::string(1, '\0'));
    // The zero byte comes after all four needles, yet none is reported and the file does not count
    // as scanned: the verdict on the end of the file covers hits found before it.
    EXPECT_EQ(s.text(json::Object{{"pattern", "needle"}, {"path", "big.log"}}), R"({"files_scanned":0,"matches":[]})");
}

TEST(Search, LineTextsAndEndings) {
    Search s;
    // Four lines: one too long to show whole, one with trailing blanks, one ended by CR LF, and a
    // last one without a line feed.
    touch(s.dir / "t.txt", std::string(400, 'z') + "\nend  \t\nabc\r\nlast abc");
    auto m = s.run(json::Object{{"pattern", "z|end|abc$"}}).get("matches")->as_array();
    ASSERT_EQ(m.size(), 4u);
    // The text is cut after 300 characters and an ellipsis marks the cut.
    EXPECT_EQ(m[0].get("text")->as_string(), std::string(300, 'z') + "\xE2\x80\xA6");
    EXPECT_EQ(m[1].get("text")->as_string(), "end");
    // "abc$" matches only because the CR is dropped before matching, not merely from the text
    // shown.
    EXPECT_EQ(m[2].get("text")->as_string(), "abc");
    EXPECT_EQ(m[3].get("line")->as_uint(), 4u);
    // Trailing white space goes, the ideographic space U+3000 included, while leading indentation
    // stays.
    EXPECT_EQ(clip_match_text("  x \xE3\x80\x80"), "  x");
    // The "\r" of a line ending is no part of the line, whichever way the file is scanned.
    touch(s.dir / "t.txt", "abc\r\nx y\r\n");
    // If the CR were kept, "c\s" would match the first line, and "\s" below would match both lines
    // instead of only "x y".
    EXPECT_EQ(s.text(json::Object{{"pattern", "c\\s"}}), R"({"files_scanned":1,"matches":[]})");
    EXPECT_EQ(s.run(json::Object{{"pattern", "\\s"}}).get("matches")->as_array().size(), 1u);
}

TEST(Search, GlobAndPaths) {
    Search s;
    touch(s.dir / "src/a.rs", "fn a\n");
    touch(s.dir / "src/doc/readme.md", "fn doc\n");
    touch(s.dir / "top.md", "fn top\n");
    auto files = [&](json::Value args) {
        std::vector<std::string> out;
        json::Value r = s.run(std::move(args));
        for (auto& v : r.get("files")->as_array()) out.push_back(v.as_string());
        return out;
    };
    using F = std::vector<std::string>;
    // A glob without a slash applies at any depth, so "*.md" also finds the file two directories
    // down.
    EXPECT_EQ(files(json::Object{{"pattern", "fn"}, {"mode", "files"}, {"glob", "*.md"}}), (F{"src/doc/readme.md", "top.md"}));
    // A glob of blanks filters nothing.
    EXPECT_EQ(files(json::Object{{"pattern", "fn"}, {"mode", "files"}, {"glob", "   "}}),
              (F{"src/a.rs", "src/doc/readme.md", "top.md"}));
    // Paths in the answer are relative to the root, not to the directory searched, so they keep
    // their "src/".
    EXPECT_EQ(files(json::Object{{"pattern", "fn"}, {"mode", "files"}, {"path", "src"}}),
              (F{"src/a.rs", "src/doc/readme.md"}));
    // A path that does not exist gives an empty answer, not an error.
    EXPECT_EQ(s.text(json::Object{{"pattern", "fn"}, {"path", "missing"}}), R"({"files_scanned":0,"matches":[]})");
}

TEST(Search, LiteralsEveryMatchMustHold) {
    // Set by each call: true only when the literal is the entire pattern. The second call starts
    // with it true and must clear it.
    bool whole = false;
    EXPECT_EQ(required_literal("hello", false, &whole), "hello");
    EXPECT_TRUE(whole);
    // The optional "baz" ends the run, and of the two pieces left "foo.bar" is longer than "qux".
    // The escaped dot counts as plain text.
    EXPECT_EQ(required_literal("foo\\.bar(baz)?qux", false, &whole), "foo.bar");
    EXPECT_FALSE(whole);
    // "d" may be absent, so a match need not hold "abcd"; "abc" wins over "e".
    EXPECT_EQ(required_literal("abcd?e", false, &whole), "abc");
    // No text is common to both branches, and an empty result means there is nothing to filter by.
    EXPECT_EQ(required_literal("a|b", false, &whole), "");
    EXPECT_EQ(required_literal("(?i)abc", false, &whole), "");
    EXPECT_EQ(required_literal("x[abc]+yyyy", false, &whole), "yyyy");
    // When case is ignored, "s" also matches U+017F and "k" the Kelvin sign, whose bytes differ
    // from the ASCII letters. The literal has to stop before them, or lines that match would be
    // filtered out.
    EXPECT_EQ(required_literal("mask", true, &whole), "ma");
    // The octal escape stands for a line feed, and the pattern then yields no literal, not even
    // the "ab" before it.
    EXPECT_EQ(required_literal("ab\\012cd", false, &whole), "");
}

// An alternation is found through its branches' literals; the lines it
// reports are the ones the expression itself matches, line by line.
TEST(Search, AlternationsMatchLineByLine) {
    Search s;
    // A fixed seed gives the same texts on every run, so a failure can be repeated.
    std::mt19937 rng(11);
    // "x|y" and "|" are there for the cases where the bar is escaped or in brackets and separates
    // nothing. A "\r" that falls last on a line makes a CR LF ending.
    const char* words[] = {"foo_bar", "foo_baz", "FOO_BAR", "Foo_Bar", "BAZ9", "baz9", "x|y", "x", "y", "zz", "q",
                           "|", "ab", "cd", "abc", "dd", "bc", "ac", "bar", "\r", "\xC3\xA9", "  "};
    std::vector<std::string> texts;
    for (int f = 0; f < 12; ++f) {
        std::string text;
        int lines = 1 + static_cast<int>(rng() % (f < 6 ? 4 : 200));  // small files and ones past the sieve's width
        for (int l = 0; l < lines; ++l) {
            int n = static_cast<int>(rng() % 8);
            for (int w = 0; w < n; ++w) text += std::string(words[rng() % std::size(words)]) + (rng() % 2 ? " " : "");
            text += "\n";
        }
        // A match on a last line without a line feed.
        if (f % 3 == 0) text += "foo_bar at the end";
        touch(s.dir / ("f" + std::to_string(f) + ".txt"), text);
        // Each word is valid UTF-8, so RE2 can judge the text as it was written, with no repair
        // first.
        texts.push_back(text);
    }
    struct Case {
        const char* pattern;
        bool icase;
    };
    // Besides plain branches: bars that are not alternation, anchors, a nested group, nine
    // branches at once, a non-ASCII branch, and a leading (?i) that reaches across the bar to
    // "baz9".
    const Case cases[] = {
        {"foo_bar|BAZ9", false},  {"foo_bar|BAZ9", true},  {"ab|cd", false},      {"x\\|y|zz", false},
        {"[|]q|zz", false},        {"^foo|bar$", false},     {"(a|b)c|dd", false}, {"fo+_bar|baz\\d", false},
        {"ab|cd|dd|bc|ac|zz|x|y|q", false},                  {"\xC3\xA9|Foo_", true},
        {"(?i)foo_bar|baz9", false},                          {"(?i)foo_bar", false},
    };
    for (const auto& c : cases) {
        RE2::Options o;
        // Both sides must get the same case rule, here and through ignore_case below.
        o.set_case_sensitive(!c.icase);
        RE2 re(c.pattern, o);
        ASSERT_TRUE(re.ok()) << c.pattern;
        std::map<std::string, uint64_t> want = test::re2_line_counts(texts, re);
        json::Object args{{"pattern", c.pattern}, {"mode", "count"}, {"max", 1000}};
        if (c.icase) args.set("ignore_case", true);
        json::Value answer = s.run(json::Value(std::move(args)));
        std::map<std::string, uint64_t> got;
        for (auto& e : answer.get("counts")->as_array())
            got[e.get("path")->as_string()] = e.get("count")->as_uint();
        // Files without a match are absent from both maps, so a file found by one side only fails
        // as surely as a wrong count.
        EXPECT_EQ(got, want) << c.pattern << (c.icase ? " (ignoring case)" : "");
    }
}

// ------------------------------------------------------------------ against rg

TEST(Search, CountsAgreeWithRg) {
    if (system("command -v rg >/dev/null 2>&1") != 0) GTEST_SKIP() << "rg is not installed";
    Search s;
    std::mt19937 rng(7);
    // The empty and blank words, and lines given no words, produce empty and blank lines for
    // "^\s*$" and "x*" to match.
    const char* words[] = {"fn", "main", "Hello", "hello", "TODO", "todo", "42", "x", "", "  ", "#", "foo.bar",
                           "foo_bar", "\xC3\xA9t\xC3\xA9", "end", "é", "\t", "(", ")"};
    for (int f = 0; f < 40; ++f) {
        std::string text;
        int lines = 1 + rng() % 60;
        for (int l = 0; l < lines; ++l) {
            int n = rng() % 6;
            for (int w = 0; w < n; ++w) text += std::string(words[rng() % std::size(words)]) + (rng() % 3 ? " " : "");
            text += "\n";
        }
        if (f % 7 == 0) text += "no newline at end";
        // Every third file lies in the root, the others in d0 to d4, so ignore rules are tried
        // across directories.
        std::string dir = f % 3 == 0 ? "" : ("d" + std::to_string(f % 5) + "/");
        touch(s.dir / (dir + "f" + std::to_string(f) + ".txt"), text);
    }
    // A rule without a slash holds at every depth: f1.txt and f10.txt to f19.txt drop out wherever
    // they lie.
    touch(s.dir / ".gitignore", "f1*.txt\n");
    touch(s.dir / "d1/.ignore", "*\n!f6.txt\n");
    // Our engine's \b is ASCII; rg's is Unicode unless told otherwise.
    std::pair<const char*, const char*> patterns[] = {
        {"hello", "hello"}, {"(?i)hello", "(?i)hello"}, {"^\\s*$", "^\\s*$"}, {"\\d+$", "\\d+$"},
        {"fo+\\.bar", "fo+\\.bar"}, {"^#", "^#"}, {"x*", "x*"}, {"[^a-z ]{2}", "[^a-z ]{2}"},
        {"\\bend\\b", "(?-u:\\b)end(?-u:\\b)"}, {"é", "é"}, {"t\\S+o", "t\\S+o"}, {"TODO", "TODO"}};
    for (auto [pat, rg_pat] : patterns) {
        auto ours = s.run(json::Object{{"pattern", pat}, {"mode", "count"}, {"max", 1000}});
        std::map<std::string, uint64_t> mine, theirs;
        for (auto& c : ours.get("counts")->as_array()) mine[c.get("path")->as_string()] = c.get("count")->as_uint();
        // The options make rg obey .gitignore outside a repository and keep the user's own
        // configuration and global ignores from changing the result. The pattern stands in single
        // quotes, so it must not contain one.
        std::string out = command_output("cd '" + s.dir.path.string() + "' && rg --no-config --no-require-git --no-ignore-global -c -e '" +
                                         std::string(rg_pat) + "' .");
        // Each line reads "./path:count". The loop moves on by the line feed, so it relies on rg
        // ending every line with one.
        for (size_t p = 0; p < out.size();) {
            size_t e = out.find('\n', p);
            std::string line = out.substr(p, e - p);
            p = e + 1;
            // The count follows the last colon, so a colon in the path would do no harm.
            size_t colon = line.rfind(':');
            std::string path = line.substr(0, colon);
            if (path.starts_with("./")) path = path.substr(2);
            theirs[path] = std::stoull(line.substr(colon + 1));
        }
        EXPECT_EQ(mine, theirs) << pat;
    }
}

}  // namespace

// A cancel reaches the scanners: the search stops instead of reading the
// whole tree for an answer nobody waits for.
TEST(Search, CancelStopsTheWalkAndTheScans) {
    TempDir d;
    // 100 files in each of 60 directories. None contains "never", so no match limit can end the
    // search early and only the cancel can.
    constexpr int kFiles = 6000;
    for (int i = 0; i < kFiles; ++i) touch(d / ("f" + std::to_string(i % 60)) / (std::to_string(i) + ".txt"), "x\n");
    ToolCall c;
    c.name = "fs_search";
    c.arguments = json::Object{{"pattern", "never"}, {"mode", "count"}};
    c.access = ToolAccess::Full;
    c.root = d.path;
    // Nothing runs before `run`, and one thread then takes the handlers in order: the coroutine
    // starts first, and the cancel posted after it comes second, on the same thread.
    boost::asio::io_context io;
    // Outlives the coroutine bound to its slot. The signal sent is terminal, the one kind a
    // spawned coroutine accepts by default.
    boost::asio::cancellation_signal cancel;
    json::Value answer;
    boost::asio::co_spawn(io, fs_search(c),
                          boost::asio::bind_cancellation_slot(cancel.slot(), [&](std::exception_ptr e, json::Value v) {
                              // An exception from the call leaves through `io.run()` and fails the
                              // test.
                              if (e) std::rethrow_exception(e);
                              answer = std::move(v);
                          }));
    // Runs once the call waits on the blocking pool.
    boost::asio::post(io, [&] { cancel.emit(boost::asio::cancellation_type::terminal); });
    io.run();
    // A cancelled search still answers in the usual form, with the number of files it got through.
    ASSERT_TRUE(answer.get("files_scanned")) << json::to_string(answer);
    EXPECT_LT(answer.get("files_scanned")->as_uint(), static_cast<uint64_t>(kFiles)) << json::to_string(answer);
}
