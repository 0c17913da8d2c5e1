/*
 * Checks fs_read, fs_write and fs_edit through run_device_tool, and the line pager PageCollector
 * on its own. call_tool turns JSON arguments into a call, answers the consent question and folds a
 * thrown Error into an Outcome, so one table can hold successes and refusals alike. The reading
 * side yields UTF-8 lines with plain line feeds, while the writing side returns to the encoding
 * the file had; answers are therefore compared as text and files as raw bytes. Each test works in
 * a temporary folder of its own, but cases within a test may build on the file an earlier one
 * left.
 */
#include "core/tools/file_tools.hpp"

#include <gtest/gtest.h>

#include "testing/tool_test_util.hpp"
#include "core/tools/tools.hpp"

using namespace varnel;
using namespace varnel::core;
namespace fs = std::filesystem;

namespace {

// One of the two members is meaningful: on failure the value keeps its default and error holds the
// text.
struct Outcome {
    json::Value value;
    std::string error;  // empty on success
};

// Runs one tool call. With `owner`, every question is answered with it and
// noted as "kind: summary"; without, nothing is asked.
Outcome call_tool(const fs::path& root, std::string name, const std::string& args_json, int access = 0,
                  std::optional<bool> owner = std::nullopt, std::vector<std::string>* seen = nullptr) {
    // The access level is given as a plain number to keep the tables short. The gate writes its
    // notes into seen, so that vector must outlive the call.
    ToolCall call = test::tool_call(std::move(name), root, json::parse(args_json), static_cast<ToolAccess>(access),
                                    std::make_shared<test::AnsweringGate>(owner, seen));
    Outcome out;
    // Just Error, the type for refusals, becomes a result. Another exception passes through and
    // fails the test.
    try {
        out.value = test::run_sync(run_device_tool(std::move(call)));
    } catch (const Error& e) {
        out.error = e.message();
    }
    return out;
}

std::string lines_file(int n) {
    std::string s;
    for (int i = 1; i <= n; ++i) s += "line " + std::to_string(i) + "\n";
    return s;
}

// Texts of more than 64 bytes are replaced by their size, so a page can be compared as one short
// JSON line. The change is made on a copy, and the outcome stays intact.
std::string page_json(const Outcome& o) {
    if (!o.error.empty()) return "ERR " + o.error;
    json::Value v = o.value;
    if (auto* t = v.if_object()->find("text"); t && t->as_string().size() > 64)
        *t = json::Value("<" + std::to_string(t->as_string().size()) + " bytes>");
    return json::to_string(v);
}

TEST(FsRead, Pages) {
    test::TempDir tmp;
    test::put_file(tmp / "thousand.txt", lines_file(1000));
    test::put_file(tmp / "empty.txt", "");
    // Four lines: the lone carriage return inside b\rc does not end a line, the empty line counts,
    // and the last one needs no line feed.
    test::put_file(tmp / "small.txt", "a\r\nb\rc\n\nlast");
    std::string forty;
    // Two of these lines come to 80,002 bytes, over the 65,536 a page may hold, so each page
    // carries a single line although the line limit would allow more.
    for (int i = 0; i < 3; ++i) forty += std::string(40000, char('a' + i)) + "\n";
    test::put_file(tmp / "forty.txt", forty);
    // A first line of 100,000 bytes whose 65,536th byte is inside a character.
    std::string long_first = std::string(65535, 'x') + "\xC3\xA9" + std::string(100000 - 65537, 'y') + "\nb\nc\n";
    test::put_file(tmp / "long.txt", long_first);
    // The line fills the page limit exactly without its line end. It comes back whole with one
    // line feed, hence 65537 bytes, and the carriage return does not count.
    test::put_file(tmp / "exact.txt", std::string(65536, 'e') + "\r\nnext\n");
    test::put_file(tmp / "u16.txt", encode_text("one\r\ntwo\r\n", TextKind::Utf16Le));

    // A page has 400 lines by default. Offset 0 and limit 0 are raised to 1, while a string or a
    // negative number is ignored in favour of the default. An offset past the end is no error: the
    // text is empty and end_line is one less than start_line, as 1999 for 2000. The next_offset
    // and truncated fields appear together, when lines remain.
    struct Case {
        std::string args, want;
    } cases[] = {
        {R"({"path":"thousand.txt"})",
         R"({"end_line":400,"next_offset":401,"start_line":1,"text":"<3492 bytes>","total_lines":1000,"truncated":true})"},
        {R"({"path":"thousand.txt","offset":950})",
         R"({"end_line":1000,"start_line":950,"text":"<460 bytes>","total_lines":1000})"},
        {R"({"path":"thousand.txt","offset":0,"limit":0})",
         R"({"end_line":1,"next_offset":2,"start_line":1,"text":"line 1\n","total_lines":1000,"truncated":true})"},
        {R"({"path":"thousand.txt","offset":"5","limit":-1})",
         R"({"end_line":400,"next_offset":401,"start_line":1,"text":"<3492 bytes>","total_lines":1000,"truncated":true})"},
        {R"({"path":"thousand.txt","offset":2000})",
         R"({"end_line":1999,"start_line":2000,"text":"","total_lines":1000})"},
        {R"({"path":"empty.txt"})", R"({"end_line":0,"start_line":1,"text":"","total_lines":0})"},
        {R"({"path":"small.txt"})", R"({"end_line":4,"start_line":1,"text":"a\nb\rc\n\nlast\n","total_lines":4})"},
        {R"({"path":"small.txt","offset":4})", R"({"end_line":4,"start_line":4,"text":"last\n","total_lines":4})"},
        {R"({"path":"forty.txt"})",
         R"({"end_line":1,"next_offset":2,"start_line":1,"text":"<40001 bytes>","total_lines":3,"truncated":true})"},
        {R"({"path":"forty.txt","offset":2})",
         R"({"end_line":2,"next_offset":3,"start_line":2,"text":"<40001 bytes>","total_lines":3,"truncated":true})"},
        {R"({"path":"long.txt"})",
         R"({"end_line":1,"next_offset":2,"start_line":1,"text":"<65535 bytes>","total_lines":3,"truncated":true})"},
        {R"({"path":"long.txt","offset":2})", R"({"end_line":3,"start_line":2,"text":"b\nc\n","total_lines":3})"},
        {R"({"path":"exact.txt"})",
         R"({"end_line":1,"next_offset":2,"start_line":1,"text":"<65537 bytes>","total_lines":2,"truncated":true})"},
        {R"({"path":"u16.txt"})", R"({"end_line":2,"start_line":1,"text":"one\ntwo\n","total_lines":2})"},
        {R"({"path":"missing.txt"})", "ERR No such file or directory"},
        {R"({"path":"../x"})",
         "ERR path escapes device root: ../x: this employee may only reach the project folder (the administrator sets "
         "this)"},
        {R"({"offset":1})", "ERR missing arg: path"},
        {"null", "ERR missing arg: path"},
    };
    for (const auto& c : cases) EXPECT_EQ(page_json(call_tool(tmp.path, "fs_read", c.args)), c.want) << c.args;

    auto first = call_tool(tmp.path, "fs_read", R"({"path":"long.txt"})");
    // The table sees just the size of this text, so its content is checked here.
    EXPECT_TRUE(first.value.get("text")->as_string() == std::string(65535, 'x'));

    // A path of more than 4 KiB, whose check runs on the blocking pool, is
    // refused there as it is everywhere.
    std::string far;
    // 2100 times two bytes make 4200, over the 4096 that Linux allows for a path, though the path
    // still leads to the existing small.txt.
    for (int i = 0; i < 2100; ++i) far += "./";
    std::string args = json::to_string(json::Value(json::Object{{"path", far + "small.txt"}}));
    EXPECT_EQ(page_json(call_tool(tmp.path, "fs_read", args)), "ERR File name too long");
}

// Streaming and whole-text paging agree at every chunk split.
TEST(FsRead, CollectorIsIndependentOfChunking) {
    // Five lines: ab, an empty one, cd\r\re, another empty one and f. The doubled carriage return
    // stays inside its line.
    const std::string text = "ab\r\n\r\ncd\r\re\n\nf";
    // Offset 0 tests the raise to 1, and 6 lies just past the last line.
    for (uint64_t offset : {0, 1, 2, 3, 5, 6}) {
        LinesPage whole = read_lines_page(text, offset, 2);
        // Step 1 puts every line break between two pieces, including the carriage return and line
        // feed of a pair, so the collector has to remember a pending carriage return across calls.
        for (size_t step = 1; step <= text.size(); ++step) {
            PageCollector c(offset, 2);
            for (size_t i = 0; i < text.size(); i += step) c.append(std::string_view(text).substr(i, step));
            LinesPage p = c.finish();
            EXPECT_EQ(p.text, whole.text) << offset << " " << step;
            EXPECT_EQ(p.total_lines, whole.total_lines);
            EXPECT_EQ(p.end_line, whole.end_line);
        }
    }
    EXPECT_EQ(read_lines_page(text, 1, 100).total_lines, 5u);
    // A final line feed closes its line and does not open an empty one, so a\n is one line and
    // a\n\n is two.
    EXPECT_EQ(read_lines_page("a\n", 1, 1).total_lines, 1u);
    EXPECT_EQ(read_lines_page("a\n\n", 1, 1).total_lines, 2u);
}

// Lines before and after the page are counted in bulk: a page far into a
// text, in pieces that cut lines anywhere, is the one a line-by-line reading gives.
TEST(FsRead, FarPagesMatchALineByLineReading) {
    std::string text;
    std::vector<std::string> lines;
    for (int i = 0; i < 300; ++i) {
        // Lengths run from 0 to 49 letters plus the number, so pieces of a fixed size meet line
        // ends at shifting places. The number makes each line unique, and a page off by one line
        // cannot match.
        std::string line = std::string(static_cast<size_t>(i * 7 % 50), 'a' + i % 26) + std::to_string(i);
        lines.push_back(line);
        text += line + (i % 5 == 0 ? "\r\n" : "\n");
    }
    // The last line stays without a line feed, making 301 in all.
    text += "open";
    lines.push_back("open");
    // The offsets cover the start, the middle and the end: 301 is the open line alone, and 302
    // lies past it and expects an empty text.
    for (uint64_t offset : {1, 2, 63, 64, 65, 150, 299, 300, 301, 302}) {
        std::string want;
        // The expected page is built from the plain lines, so pairs of carriage return and line
        // feed must come back as a single line feed, and the open line gains one.
        for (uint64_t k = offset; k < offset + 3 && k <= lines.size(); ++k) want += lines[k - 1] + "\n";
        for (size_t step : {size_t{1}, size_t{13}, size_t{64}, size_t{1000}, text.size()}) {
            PageCollector c(offset, 3);
            for (size_t i = 0; i < text.size(); i += step) c.append(std::string_view(text).substr(i, step));
            LinesPage p = c.finish();
            EXPECT_EQ(p.text, want) << offset << " " << step;
            EXPECT_EQ(p.total_lines, lines.size()) << offset << " " << step;
        }
    }
}

TEST(FsWrite, KeepsEncodingAndCreatesFolders) {
    test::TempDir tmp;
    test::put_file(tmp / "u16.txt", encode_text("old", TextKind::Utf16Le));
    test::put_file(tmp / "w1252.txt", "caf\xE9");
    test::put_file(tmp / "binary.bin", std::string("\x00\x01\xFF", 3));
    // Order matters: the second w1252.txt case overwrites the result of the first. The ï of naïve
    // fits Windows-1252 and takes one byte there, but the Chinese character does not, so the file
    // becomes UTF-8 with a mark in front. New files and the former binary one get plain UTF-8
    // without a mark.
    struct Case {
        std::string file, text, bytes;
    } cases[] = {
        {"new.txt", "h\xC3\xA9llo", "h\xC3\xA9llo"},
        {"u16.txt", "h\xC3\xA9llo", std::string("\xFF\xFEh\0\xE9\0l\0l\0o\0", 12)},
        {"w1252.txt", "na\xC3\xAFve", "na\xEFve"},
        {"w1252.txt", "\xE4\xB8\xAD", "\xEF\xBB\xBF\xE4\xB8\xAD"},
        {"binary.bin", "text", "text"},
        {"deep/er/new.txt", "x", "x"},
    };
    for (const auto& c : cases) {
        auto o = call_tool(tmp.path, "fs_write", json::to_string(json::Object{{"path", c.file}, {"text", c.text}}));
        EXPECT_EQ(o.error, "") << c.file;
        // The count is that of the UTF-8 text given, not of the bytes on disk: héllo is 6,
        // although u16.txt then holds 12, a 2-byte mark and five characters of 2 bytes.
        EXPECT_EQ(json::to_string(o.value), "{\"written\":" + std::to_string(c.text.size()) + "}");
        EXPECT_EQ(test::file_bytes(tmp / c.file), c.bytes) << c.file;
    }
    EXPECT_EQ(call_tool(tmp.path, "fs_write", R"({"path":"a.txt"})").error, "missing arg: text");
    EXPECT_EQ(call_tool(tmp.path, "fs_write", R"({"path":"/etc/x","text":"x"})", 1).error,
              "path escapes device root: /etc/x: writes stay in the project folder for this employee");
    test::put_file(tmp / "plain", "");
    // A parent in the path is an ordinary file, so the folders cannot be created and the system's
    // text is returned.
    EXPECT_EQ(call_tool(tmp.path, "fs_write", R"({"path":"plain/sub/x","text":"x"})").error, "Not a directory");
}

TEST(FsWrite, AsksTheOwnerAndADeclineChangesNothing) {
    test::TempDir tmp;
    test::put_file(tmp / "f.txt", "keep");
    std::vector<std::string> seen;
    // The JSON escape stands for é, two bytes in UTF-8, which is why the question below speaks of
    // 3 bytes.
    auto no = call_tool(tmp.path, "fs_write", R"({"path":"f.txt","text":"h\u00e9"})", 0, false, &seen);
    EXPECT_EQ(no.error,
              "the device owner declined this fs_write call; do not retry it — continue another way or say what you "
              "need and why");
    auto no_dir = call_tool(tmp.path, "fs_write", R"({"path":"new/f.txt","text":"x"})", 0, false, &seen);
    EXPECT_FALSE(no_dir.error.empty());
    // The missing folder is created after consent, so a decline must leave no trace of it.
    EXPECT_FALSE(fs::exists(tmp / "new"));
    EXPECT_EQ(test::file_bytes(tmp / "f.txt"), "keep");
    auto yes = call_tool(tmp.path, "fs_write", R"({"path":"f.txt","text":"h\u00e9"})", 0, true, &seen);
    EXPECT_EQ(yes.error, "");
    EXPECT_EQ(test::file_bytes(tmp / "f.txt"), "h\xC3\xA9");
    // The list shows one question per call, with the path as it was given and the size, so the
    // owner sees what would be written.
    EXPECT_EQ(seen, (std::vector<std::string>{"fs_write: write f.txt (3 bytes)", "fs_write: write new/f.txt (1 bytes)",
                                              "fs_write: write f.txt (3 bytes)"}));
}

TEST(FsEdit, EditsWithTheFilesExactBytesAfterwards) {
    // A snippet with line feeds matches a file with CRLF, and the new lines take CRLF too, but not
    // the other way round. Matches do not overlap: aa is found twice in aaaa. Edits apply in turn,
    // each to the result of the one before: a b c becomes b b c, then c c c, 3 replacements in
    // all. If one fails, nothing is written. A replace_all given as a string is ignored, as is an
    // edits value that is not an array.
    struct Case {
        std::string before, args, answer, after;  // answer: the result or "ERR " and the text
    } cases[] = {
        {"x\r\na\r\nb\r\n", R"({"old_text":"a\nb","new_text":"a\nx\nb"})", R"({"replaced":1})",
         "x\r\na\r\nx\r\nb\r\n"},
        {"a\nb\n", R"({"old_text":"a\r\nb","new_text":"c"})",
         "ERR old_text was not found; read the file again and copy the snippet exactly, including whitespace", "a\nb\n"},
        {"x = 1\ny\nx = 1\n", R"({"old_text":"x = 1","new_text":"x = 2"})",
         "ERR old_text occurs 2 times; include more surrounding lines to make it unique, or set replace_all",
         "x = 1\ny\nx = 1\n"},
        {"x = 1\ny\nx = 1\n", R"({"old_text":"x = 1","new_text":"x = 2","replace_all":true})", R"({"replaced":2})",
         "x = 2\ny\nx = 2\n"},
        {"x = 1\ny\nx = 1\n", R"({"old_text":"x = 1","new_text":"x = 2","replace_all":"true"})",
         "ERR old_text occurs 2 times; include more surrounding lines to make it unique, or set replace_all",
         "x = 1\ny\nx = 1\n"},
        {"aaaa", R"({"old_text":"aa","new_text":"b","replace_all":true})", R"({"replaced":2})", "bb"},
        {"one two", R"({"old_text":"two","new_text":"2","replace_all":true})", R"({"replaced":1})", "one 2"},
        {"a b c", R"({"edits":[{"old_text":"a","new_text":"A"},{"old_text":"zz","new_text":"Z"},{"old_text":"c","new_text":"C"}]})",
         "ERR edit 2: old_text was not found; read the file again and copy the snippet exactly, including whitespace",
         "a b c"},
        {"a b c", R"({"edits":[{"old_text":"a","new_text":"b"},{"old_text":"b","new_text":"c","replace_all":true}]})",
         R"({"replaced":3})", "c c c"},
        {"a", R"({"edits":[],"new_text":"b"})", "ERR missing arg: old_text", "a"},
        {"a", R"({"edits":[1],"old_text":"a","new_text":"b"})", "ERR missing arg: old_text", "a"},
        {"a", R"({"edits":[{"old_text":"a"}]})", "ERR missing arg: new_text", "a"},
        {"a", R"({"edits":{"old_text":"a"},"old_text":"a","new_text":"b"})", R"({"replaced":1})", "b"},
        {"a", R"({"old_text":"","new_text":"b"})", "ERR old_text must not be empty; use fs_write to create a file", "a"},
        {"a", R"({"old_text":"a","new_text":"a"})", "ERR old_text and new_text are the same; nothing to change", "a"},
        {"f(x)\n}\n)\n", R"({"old_text":"}\n)\nz","new_text":""})",
         "ERR old_text was not found; read the file again and copy the snippet exactly, including whitespace", "f(x)\n}\n)\n"},
        {"a\n", R"({"old_text":"nowhere at all","new_text":""})",
         "ERR old_text was not found; read the file again and copy the snippet exactly, including whitespace (its first "
         "line is not in the file either: it may have changed since it was read)",
         "a\n"},
        // Windows-1252 stays Windows-1252; a character it lacks turns the file into UTF-8 with a mark.
        {"caf\xE9", R"({"old_text":"caf\u00e9","new_text":"caf\u00e9s"})", R"({"replaced":1})", "caf\xE9s"},
        {"caf\xE9", R"({"old_text":"caf","new_text":"\u4e2d"})", R"({"replaced":1})", "\xEF\xBB\xBF\xE4\xB8\xAD\xC3\xA9"},
        {"\xD6\xD0\xCE\xC4", R"({"old_text":"\u6587","new_text":"\u4e2d"})", R"({"replaced":1})", "\xD6\xD0\xD6\xD0"},
    };
    test::TempDir tmp;
    for (const auto& c : cases) {
        // Written anew for each case, because the one before may have changed it.
        test::put_file(tmp / "f.txt", c.before);
        // Dropping the opening brace splices the path into the row's arguments, so each args text
        // has to start with a brace followed directly by a member.
        Outcome o = call_tool(tmp.path, "fs_edit", R"({"path":"f.txt",)" + c.args.substr(1));
        EXPECT_EQ(o.error.empty() ? json::to_string(o.value) : "ERR " + o.error, c.answer) << c.args;
        // Checked after refusals too, where the bytes must be those from before.
        EXPECT_EQ(test::file_bytes(tmp / "f.txt"), c.after) << c.args;
    }
    EXPECT_EQ(call_tool(tmp.path, "fs_edit", R"({"path":"none.txt","old_text":"a","new_text":"b"})").error,
              "No such file or directory");
}

TEST(FsEdit, NotFoundShowsWhereTheSnippetMostLikelyIs) {
    test::TempDir tmp;
    std::string file;
    for (int i = 1; i <= 11; ++i) file += "// " + std::to_string(i) + "\n";
    file += "    return total;\n}\n";
    file += "\t return\u00a0total;\r\nend\n";  // tab, no-break space and CRLF: the same key
    test::put_file(tmp / "f.c", file);
    Outcome o = call_tool(tmp.path, "fs_edit", R"({"path":"f.c","old_text":"  return  total;\n}","new_text":"x"})");
    EXPECT_EQ(o.error,
              "old_text was not found; the file's text where it most likely is (copy from here, whitespace as shown):"
              "\nline 12:\n    return total;\n}\n"
              "\nline 14:\n\t return\u00a0total;\nend\n");
}

TEST(FsEdit, DeclinedConsentLeavesTheFileByteIdentical) {
    test::TempDir tmp;
    // UTF-16 with a byte order mark, holding a and b on two lines with CRLF. The lengths are given
    // because the zero bytes would otherwise end the literals early.
    const std::string before = std::string("\xFF\xFE", 2) + std::string("a\0\r\0\n\0b\0", 8);
    test::put_file(tmp / "f.txt", before);
    std::vector<std::string> seen;
    Outcome o = call_tool(tmp.path, "fs_edit", R"({"path":"f.txt","old_text":"a\nb","new_text":"c","replace_all":true})",
                          0, false, &seen);
    // An edit asks under the name fs_write, so the refusal names that and not fs_edit.
    EXPECT_EQ(o.error,
              "the device owner declined this fs_write call; do not retry it — continue another way or say what you "
              "need and why");
    EXPECT_TRUE(test::file_bytes(tmp / "f.txt") == before);
    // The question states the number of replacements, so the edit has been worked out in memory by
    // the time the owner is asked; just the writing waits for the answer.
    EXPECT_EQ(seen, std::vector<std::string>{"fs_write: edit f.txt (1 replaced)"});
    o = call_tool(tmp.path, "fs_edit", R"({"path":"f.txt","old_text":"a\nb","new_text":"c"})", 0, true, &seen);
    EXPECT_EQ(json::to_string(o.value), R"({"replaced":1})");
    // The mark and the encoding survive: 2 bytes of mark and 2 for the c. The literal is split
    // because c is a hex digit and would be taken into the escape before it.
    EXPECT_EQ(test::file_bytes(tmp / "f.txt"), std::string("\xFF\xFE" "c\0", 4));
}

}  // namespace
