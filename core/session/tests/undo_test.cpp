/*
 * Runs undo_file_change on real files and checks both the error text and the bytes left behind.
 * The first test goes through encodings and kinds of change, the second through which paths may be
 * reached. The registered folders and the device root outlive a single call, so each test sets
 * what it needs beforehand and clears it at the end.
 */
#include "core/session/undo.hpp"

#include <gtest/gtest.h>

#include <filesystem>

#include "core/base/settings.hpp"
#include "core/session/project_folders.hpp"
#include "core/session/session.hpp"
#include "testing/tool_test_util.hpp"

using namespace varnel;
using namespace varnel::core;
namespace fs = std::filesystem;
using varnel::test::error_of;
using varnel::test::file_bytes;
using varnel::test::TempDir;
using varnel::test::touch;

namespace {

const std::string kChanged = "the file has changed since; nothing was undone";
const char* kGone = "(no file)";

// Makes UTF-16 little-endian text with its byte order mark, for ASCII input only: a becomes the
// bytes 61 00.
std::string utf16le(std::string_view ascii) {
    std::string out = "\xFF\xFE";
    for (char c : ascii) out += c, out += '\0';
    return out;
}

// 中 D6D0, 文 CEC4, 英 D3A2, 内 C4DA, 容 C8DD
const std::string kGbkBefore = "\xD6\xD0\xCE\xC4\xC4\xDA\xC8\xDD\xD6\xD0\n";
const std::string kGbkAfter = "\xD3\xA2\xCE\xC4\xC4\xDA\xC8\xDD\xD3\xA2\n";

TEST(Undo, PutsChangesBackInTheFilesEncoding) {
    struct Case {
        const char* what;
        std::string before;
        // A record holds the text to restore, the text that was written, whether it was an edit,
        // and whether every place was replaced. With no old text a written file is deleted, while
        // an edit just loses the added text, ab becoming a. An edit whose new text is empty leaves
        // nothing to search for, so it is refused.
        ChangeRecord change;
        std::string want_error, want_bytes;
    } cases[] = {
        {"created file deleted", "new\r\n", {std::nullopt, "new\r\n"}, "", kGone},
        {"written back", "new", {"old\r\n", "new"}, "", "old\r\n"},
        {"empty old keeps the mark", utf16le("new"), {"", "new"}, "", "\xFF\xFE"},
        {"utf-16 edit, first only", utf16le("a-b-b"), {"c", "b", true, false}, "", utf16le("a-c-b")},
        {"utf-16 edit, every one", utf16le("a-b-b"), {"c", "b", true, true}, "", utf16le("a-c-c")},
        {"edit that added text", "ab", {std::nullopt, "b", true}, "", "a"},
        {"gbk edit", kGbkBefore, {"\xE8\x8B\xB1", "\xE4\xB8\xAD", true, true}, "", kGbkAfter},
        {"bom kept", "\xEF\xBB\xBFx=2", {"x=1", "x=2", true}, "", "\xEF\xBB\xBFx=1"},
        {"empty new edit", "abc", {"x", "", true}, kChanged, "abc"},
        {"edit text gone", "abc", {"x", "z", true}, kChanged, "abc"},
        {"write changed since", "abc\n", {"old", "abc"}, kChanged, "abc\n"},
        {"line ends compared as they are", "a\r\n", {"old", "a\n"}, kChanged, "a\r\n"},
        {"binary", std::string("\x00\xFF", 2), {"x", "y", true}, "not a text file (not UTF-8, GBK or Windows-1252); "
                                                                  "use read_bytes for binary files",
         std::string("\x00\xFF", 2)},
    };
    for (const auto& c : cases) {
        TempDir tmp;
        touch(tmp / "f.txt", c.before);
        set_folders({tmp.path.string()});
        EXPECT_EQ(error_of(undo_file_change(tmp.path.string(), "f.txt", c.change)), c.want_error) << c.what;
        // In the refused cases want_bytes equals before, so a failed undo must leave the file as
        // it was.
        EXPECT_EQ(fs::exists(tmp / "f.txt") ? file_bytes(tmp / "f.txt") : kGone, c.want_bytes) << c.what;
    }
    set_folders({});
}

TEST(Undo, ReachesOnlyTheProjectFolderAndTheDeviceRoot) {
    TempDir project, device, outside;
    touch(project / "in.txt", "new");
    touch(device / "d.txt", "new");
    touch(outside / "o.txt", "new");
    // The link sits inside the project but leads out of it, so out/o.txt shows that the real place
    // decides and not the written path.
    fs::create_directory_symlink(outside.path, project / "out");
    set_folders({project.path.string()});
    set_device_root(device.path);
    const std::string root = project.path.string();
    const ChangeRecord undo_write{"old", "new"};

    EXPECT_EQ(error_of(undo_file_change(root, (outside / "o.txt").string(), undo_write)), "not a path inside the folder");
    EXPECT_EQ(error_of(undo_file_change(root, "out/o.txt", undo_write)), "not a path inside the folder");
    EXPECT_EQ(error_of(undo_file_change(root, "../x.txt", undo_write)), "not a path inside the folder");
    // A missing file outside gets the same answer as an existing one, so the reply does not tell
    // which paths exist there.
    EXPECT_EQ(error_of(undo_file_change(root, (outside / "none.txt").string(), undo_write)),
              "not a path inside the folder");
    EXPECT_EQ(file_bytes(outside / "o.txt"), "new");

    EXPECT_EQ(error_of(undo_file_change(root, "none.txt", undo_write)),
              "cannot read " + root + "/none.txt: No such file or directory");
    EXPECT_EQ(error_of(undo_file_change(root, (project / "in.txt").string(), undo_write)), "");
    EXPECT_EQ(file_bytes(project / "in.txt"), "old");
    // A file under the device root can be reached by absolute path from a project's undo, but the
    // root itself cannot be given as the folder, as the last check shows.
    EXPECT_EQ(error_of(undo_file_change(root, (device / "d.txt").string(), undo_write)), "");
    EXPECT_EQ(file_bytes(device / "d.txt"), "old");
    EXPECT_EQ(error_of(undo_file_change(device.path.string(), "d.txt", undo_write)),
              "the folder " + device.path.string() +
                  " is not one of this computer's project folders (add it in the app)");

    set_device_root({});
    set_folders({});
}

}  // namespace
