// The side panel's and the editor's rows through command-host: names, keys,
// argument types and answers, on a real folder.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "testing/tool_test_util.hpp"
#include "desktop/tests/host_harness.hpp"

namespace varnel::test {
namespace {

namespace fs = std::filesystem;
using varnel::test::file_bytes;
using varnel::test::TempDir;
using varnel::test::touch;

// Gives the text as a JSON string with its quotes and escapes, ready to be spliced into the raw
// argument texts below.
std::string quoted(const std::string& s) { return json::to_string(json::Value(s)); }

TEST(PanelCommands, AnswerThroughTheCommandTable) {
    TempDir tmp;
    const fs::path proj = tmp.path / "proj";
    touch(proj / "src" / "main.rs", "fn main() {}\n");
    touch(proj / "notes.txt", "new text");
    const fs::path launched = tmp.path / "launched";
    touch(tmp.path / "bin" / "idea", "#!/bin/sh\nprintf '%s\\n' \"$@\" > '" + launched.string() + ".part' && mv '" +
                                          launched.string() + ".part' '" + launched.string() + "'\n");
    // The script can't be started as a program without its execute bit.
    fs::permissions(tmp.path / "bin" / "idea", fs::perms::owner_all);
    // Expected answers and the editor's arguments contain this path, so symbolic links in the
    // temporary folder's path are resolved before comparing.
    const std::string root = fs::canonical(proj).string();
    const std::string r = quoted(root);

    Host host("command-host", {{"PATH", (tmp.path / "bin").string() + ":/usr/bin:/bin"}});
    // `want` is in the form Host::answer returns: compact JSON, or "error: " and the message.
    struct Case {
        std::string cmd, args, want;
    } cases[] = {
        {"set_folders", R"({"folders":[)" + r + "]}", "null"},
        {"list_dir", R"({"root":)" + r + R"(,"rel":""})", R"([["src",true],["notes.txt",false]])"},
        {"list_dir", R"({"root":)" + r + "}", R"(error: invalid arguments for list_dir: "rel" is missing)"},
        {"read_text", R"({"root":)" + r + R"(,"rel":"src/main.rs"})", R"("fn main() {}\n")"},
        {"find_file", R"({"root":)" + r + R"(,"rel":"main.rs"})", R"(["src/main.rs"])"},
        {"undo_change", R"({"root":)" + r + R"(,"rel":"notes.txt","old":"old text","new":"new text","edit":false,"all":false})",
         "null"},
        {"undo_change", R"({"root":)" + r + R"(,"rel":"notes.txt","new":"zzz","edit":true,"all":false})",
         R"(error: the file has changed since; nothing was undone)"},
        {"run_shell", R"({"root":)" + r + R"(,"command":"echo hi; exit 4"})", R"({"code":4,"out":"hi\n"})"},
        {"new_worktree", R"({"root":)" + r + "}", "error: " + root + " is not in a Git repository"},
        {"open_in_editor", R"({"editor":"jetbrains","root":)" + r + R"(,"rel":"main.rs","line":7})", "null"},
        {"open_in_editor", R"({"editor":"jetbrains","root":)" + r + R"(,"rel":"main.rs","line":-1})",
         R"(error: invalid arguments for open_in_editor: "line" must be an integer from 0 to 4294967295, or null)"},
        {"open_in_editor", R"({"editor":"vscode","root":)" + r + R"(,"rel":"nope.rs"})",
         "error: no file nope.rs in " + root + " (not in any subfolder either)"},
    };
    // One at a time: the rows depend on the folder list set first.
    uint64_t id = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.cmd + " " + c.args);
        EXPECT_EQ(host.call_and_answer(++id, c.cmd, c.args), c.want);
    }
    // The first undo_change turned "new text" back into "old text"; the refused one, which looked
    // for "zzz", must have left that alone.
    EXPECT_EQ(file_bytes(proj / "notes.txt"), "old text");
    // The answer to open_in_editor doesn't show that the script has finished, so its file is
    // awaited for up to 500 × 20 ms, or 10 seconds.
    for (int i = 0; i < 500 && !fs::exists(launched); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(fs::exists(launched) ? file_bytes(launched) : "", "--line\n7\n" + root + "/src/main.rs\n");
}

}  // namespace
}  // namespace varnel::test
