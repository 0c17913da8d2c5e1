/*
 * Tests which local files the page may reach, and how text is saved for it. Paths the user dropped
 * or chose are held in the picked_paths set of AppState; the stat, read and attachment commands
 * look there before giving anything out, and attachments may also come from the project folders
 * and the device root. The dialog tests put scripted answers in place of real dialogs and run the
 * commands while serving a main loop. The rest covers saving over an existing file and recognising
 * a sign-in code in clipboard text.
 */
#include "desktop/commands/picked_paths.hpp"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <thread>

#include <filesystem>
#include <string>
#include <vector>

#include "core/base/settings.hpp"
#include "core/session/project_folders.hpp"
#include "core/session/session.hpp"
#include "desktop/commands/save_and_clipboard.hpp"
#include "desktop/commands/tests/main_loop.hpp"
#include "desktop/commands/tests/test_app.hpp"
#include "protocol/base64.hpp"
#include "testing/run_async.hpp"
#include "testing/test_util.hpp"
#include "testing/tool_test_util.hpp"

using namespace varnel;
using namespace varnel::desktop;
namespace fs = std::filesystem;
using namespace std::chrono_literals;
using varnel::test::file_bytes;
using varnel::test::TempDir;
using varnel::test::touch;

namespace {

// Makes n distinct paths, prefix0 up to prefix(n-1); with n of 0 the list is empty, which the case
// with nothing remembered before relies on.
std::vector<std::string> numbered(const std::string& prefix, int n) {
    std::vector<std::string> out;
    for (int i = 0; i < n; ++i) out.push_back(prefix + std::to_string(i));
    return out;
}

// The bound is 2000 paths. 1999 + 2 = 2001 passes it, so the older ones go and two remain; 1998 +
// 2 = 2000 just fits. A single addition of 2500 is kept whole, so the set can be larger than the
// bound.
TEST(PickedPaths, TheBoundEmptiesTheSetOnlyWhenAnAdditionPassesIt) {
    struct Case {
        int before, added;
        bool older_kept;
    } cases[] = {{1999, 2, false}, {1998, 2, true}, {0, 2500, true}};
    for (const auto& c : cases) {
        AppState state;
        remember_picked_paths(state, numbered("/old/", c.before));
        remember_picked_paths(state, numbered("/new/", c.added));
        // The last path of the addition must be there in each case: what is dropped is the older
        // paths, not the newcomers.
        EXPECT_TRUE(state.picked_paths->contains("/new/" + std::to_string(c.added - 1))) << c.before;
        if (c.before) {
            EXPECT_EQ(state.picked_paths->contains("/old/0"), c.older_kept) << c.before;
        }
        EXPECT_EQ(state.picked_paths->size(), c.older_kept ? size_t(c.before + c.added) : size_t(c.added));
    }
}

// Doubled slashes, inner "." parts and a trailing slash make no difference. Letter case does, ".."
// is not resolved, and a leading "./" keeps a relative path from matching.
TEST(PickedPaths, EqualComponentByComponent) {
    AppState state;
    remember_picked_paths(state, {"/home/u/Photos/a.png", "rel/x"});
    struct Case {
        const char* path;
        bool held;
    } cases[] = {
        {"/home/u/Photos/a.png", true}, {"/home//u/Photos/a.png", true}, {"/home/u/./Photos/a.png/", true},
        {"/home/u/photos/a.png", false}, {"/home/u/Photos/../Photos/a.png", false}, {"rel//x", true},
        {"./rel/x", false}, {"/rel/x", false},
    };
    for (const auto& c : cases) EXPECT_EQ(state.picked_paths->contains(c.path), c.held) << c.path;
    // A trailing "." is passed over, while a path ending in ".." or consisting of the root alone
    // has no name to give.
    EXPECT_EQ(last_component("/a/b/."), "b");
    EXPECT_EQ(last_component("/a/.."), "");
    EXPECT_EQ(last_component("/"), "");
}

// Handed files through the command table: what the page uploads.
TEST(PickedPaths, StatAndReadOnlyWhatWasHanded) {
    TempDir tmp;
    // Three full pieces of 1 MiB and a last one of 12,345 bytes, so the loop below meets both a
    // capped and a short piece.
    std::string big(3 * 1048576 + 12345, '\0');
    for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>((i * 7919) >> 3);
    touch(tmp / "big.bin", big);
    touch(tmp / "other.bin", "no");
    fs::create_directories(tmp / "folder");
    test::Commands c;
    const std::string file = (tmp / "big.bin").string();
    remember_picked_paths(c.state, {file, (tmp / "folder").string()});

    auto args = [](const std::string& path) { return json::to_string(json::Value(path)); };
    // The file was handed with a single slash. This spelling must find it too, and the answer
    // still carries the plain file name.
    const std::string doubled = tmp.path.string() + "//big.bin";
    EXPECT_EQ(c.call("file_stat", R"({"path":)" + args(doubled) + "}"),
              R"({"name":"big.bin","size":)" + std::to_string(big.size()) + "}");
    // The file exists and can be read, and lies beside a handed one, but was not handed itself.
    EXPECT_EQ(c.call("file_stat", R"({"path":)" + args((tmp / "other.bin").string()) + "}"),
              "error: this file was not dropped or chosen here");
    EXPECT_EQ(c.call("file_stat", R"({"path":)" + args((tmp / "folder").string()) + "}"),
              "error: a folder cannot be sent; compress it first");
    EXPECT_EQ(c.call("file_read", R"({"path":)" + args((tmp / "folder").string()) + R"(,"offset":0,"len":1})"),
              "error: a folder cannot be sent; compress it first");

    // Pieces of at most 1 MiB, whatever is asked, reassemble the file.
    std::string whole;
    for (;;) {
        // The next offset is the number of bytes received so far, not the 5,000,000 asked for;
        // adding the asked length would skip most of the file.
        std::string piece = c.call("file_read", R"({"path":)" + args(file) + R"(,"offset":)" +
                                                    std::to_string(whole.size()) + R"(,"len":5000000})");
        // A good answer is a JSON string and begins with a quote, while a failure begins with
        // "error:". Checking this first shows the error text instead of a parse failure.
        ASSERT_EQ(piece.front(), '"') << piece;
        auto bytes = protocol::base64_decode(json::parse(piece).as_string());
        ASSERT_TRUE(bytes);
        ASSERT_LE(bytes->size(), kFileReadPiece);
        // An empty piece marks the end, as file_read gives no separate end flag.
        if (bytes->empty()) break;
        whole += *bytes;
    }
    EXPECT_EQ(whole.size(), big.size());
    EXPECT_TRUE(whole == big);
    EXPECT_EQ(c.call("file_read", R"({"path":)" + args(file) + R"(,"offset":0,"len":0})"), R"("")");
}

// A dropped pipe or device opens at once and is refused: nothing waits for a
// writer on the window's thread, and no endless device is read as a file.
TEST(PickedPaths, PipesAndDevicesAreRefusedWithoutWaiting) {
    TempDir tmp;
    const fs::path pipe = tmp / "pipe", zero = tmp / "zero";
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    // A node like /dev/zero where one may be made, else that one.
    const fs::path device = ::mknod(zero.c_str(), S_IFCHR | 0600, makedev(1, 5)) == 0 ? zero : fs::path("/dev/zero");
    test::Commands c;
    remember_picked_paths(c.state, {pipe.string(), device.string()});

    // Should an open wait for a writer, one comes after a while to let the test end.
    std::atomic<bool> done{false}, freed{false};
    std::thread writer([&] {
        // Waits up to 300 times 10 ms, about three seconds, before stepping in, so commands that
        // answer promptly never meet this writer.
        for (int i = 0; i < 300 && !done; ++i) std::this_thread::sleep_for(10ms);
        while (!done) {
            // With O_NONBLOCK a write-only open of a FIFO fails at once while nobody has it open
            // for reading, so the helper thread cannot get stuck itself and tries again.
            int fd = ::open(pipe.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
            if (fd >= 0) {
                freed = true;
                ::close(fd);
            }
            std::this_thread::sleep_for(10ms);
        }
    });
    for (const fs::path& p : {pipe, device}) {
        const std::string arg = json::to_string(json::Value(p.string()));
        EXPECT_EQ(c.call("file_stat", R"({"path":)" + arg + "}"), "error: not a regular file") << p;
        EXPECT_EQ(c.call("file_read", R"({"path":)" + arg + R"(,"offset":0,"len":16})"), "error: not a regular file")
            << p;
    }
    // Must come before the join, since the thread's second loop ends on this flag alone.
    done = true;
    writer.join();
    EXPECT_FALSE(freed) << "an open waited for a writer";
}

// A picture is given out when its path was handed over or lies in a project folder or under the
// device root, its name has an image extension and its size is within the limit. The extension is
// matched in any letter case, as Photo.JPG shows.
TEST(Attachments, PicturesFromHandedFilesAndAllowedPlacesOnly) {
    TempDir tmp;
    touch(tmp / "project" / "Photo.JPG", "jpeg bytes");
    // A file of exactly the limit is accepted and one byte more is refused.
    touch(tmp / "project" / "exact.png", std::string(kAttachmentLimit, 'p'));
    touch(tmp / "project" / "over.png", std::string(kAttachmentLimit + 1, 'p'));
    touch(tmp / "device" / "shot.webp", "webp");
    touch(tmp / "elsewhere" / "dropped.gif", "gif");
    touch(tmp / "elsewhere" / "private.png", "png");
    // The link lies inside the project but its target does not, so permission has to follow the
    // resolved file and not the path as written.
    fs::create_symlink(tmp / "elsewhere" / "private.png", tmp / "project" / "leads-out.png");
    core::set_folders({(tmp / "project").string()});
    core::set_device_root(tmp / "device");
    AppState state;
    remember_picked_paths(state, {(tmp / "elsewhere" / "dropped.gif").string()});

    struct Case {
        fs::path path;
        std::string want;
    } cases[] = {
        {tmp / "project" / "Photo.JPG", "image/jpeg " + protocol::base64_encode("jpeg bytes")},
        {tmp / "device" / "shot.webp", "image/webp " + protocol::base64_encode("webp")},
        {tmp / "elsewhere" / "dropped.gif", "image/gif " + protocol::base64_encode("gif")},
        {tmp / "project" / "exact.png", "image/png " + protocol::base64_encode(std::string(kAttachmentLimit, 'p'))},
        {tmp / "project" / "over.png", "larger than 5 MB"},
        {tmp / "elsewhere" / "private.png", "this file was not dropped or chosen here"},
        {tmp / "project" / "leads-out.png", "this file was not dropped or chosen here"},
        {tmp / "project" / "missing.png", "No such file or directory (os error 2)"},
        // Refused by name, before the file is looked at: neither exists.
        {tmp / "project" / ".png", "not an image"},
        {tmp / "project" / "notes.txt", "not an image"},
        {tmp / "project" / "archive.png.zip", "not an image"},
    };
    for (const auto& c : cases) {
        std::string got;
        // Success and failure are folded into one string, media type and data or the error's
        // message, so a single table can hold both kinds of result.
        try {
            json::Value v = varnel::test::run_async(read_attachment(state, c.path.string()));
            got = v.get("media_type")->as_string() + " " + v.get("data")->as_string();
        } catch (const Error& e) {
            got = e.message();
        }
        EXPECT_EQ(got, c.want) << c.path;
    }
    // The folders are set through core and not in the test's AppState, so they would outlast this
    // test if they were not emptied.
    core::set_folders({});
}

// Dialogs answered by a script: the commands' side of the dialog interface.
class ScriptedDialogs : public platform::FileDialogs {
public:
    // As built, the script answers like a user who cancels: no files, and no folder or save path.
    // Tests fill in a field to make a choice.
    std::vector<std::string> files;
    std::optional<std::string> folder, save_to;
    // What the last save dialog was offered, kept for the test to check.
    std::string suggested;
    platform::SaveFilter filter;

    // The callback runs before this returns, so callers meet an answer that arrives while they are
    // still opening the dialog.
    void open_files(std::function<void(std::vector<std::string>)> done) override { done(files); }
    void open_folder(std::function<void(std::optional<std::string>)> done) override { done(folder); }
    void save_file(const std::string& name, const platform::SaveFilter& f,
                   std::function<void(std::optional<std::string>)> done) override {
        suggested = name;
        filter = f;
        done(save_to);
    }
};

// Chosen files are remembered so that later commands accept them, while a chosen folder is just
// returned and gives no access through the set.
TEST(Dialogs, ChosenFilesJoinTheSetAndCancelChoosesNothing) {
    AppState state;
    ScriptedDialogs dialogs;
    using test::run_serving_main_loop;
    EXPECT_TRUE(run_serving_main_loop(pick_files_with(state, dialogs)).empty());
    EXPECT_EQ(state.picked_paths->size(), 0u);
    dialogs.files = {"/tmp/b", "/tmp/a"};
    // The paths come back in the order the dialog gave them, unsorted.
    EXPECT_EQ(run_serving_main_loop(pick_files_with(state, dialogs)), (std::vector<std::string>{"/tmp/b", "/tmp/a"}));
    EXPECT_TRUE(state.picked_paths->contains("/tmp/a"));
    dialogs.folder = "/tmp/chosen";
    EXPECT_EQ(run_serving_main_loop(pick_folder_with(dialogs)), "/tmp/chosen");
    EXPECT_FALSE(state.picked_paths->contains("/tmp/chosen"));
}

// Saving goes through a chosen path, and the old file is either replaced completely or left alone.
// The filter depends on the suggested name: lower-case .html gives HTML, and the other names tried
// here give Markdown.
TEST(Dialogs, SaveReplacesTheChosenFileWhole) {
    struct Case {
        const char* name;
        const char* filter;
    } cases[] = {{"chat.html", "HTML *.html"}, {"chat.md", "Markdown *.md"}, {"chat.jsonl", "Markdown *.md"},
                 {"chat.HTML", "Markdown *.md"}};
    for (const auto& c : cases) {
        platform::SaveFilter f = save_filter_for(c.name);
        EXPECT_EQ(f.name + " " + f.pattern, c.filter) << c.name;
    }

    TempDir tmp;
    touch(tmp / "out.md", "an older and longer text");
    ::chmod((tmp / "out.md").c_str(), 0640);
    ScriptedDialogs dialogs;
    using test::run_serving_main_loop;
    // No save path is set yet, so this is a cancelled dialog: the answer is empty and the existing
    // file keeps its text.
    EXPECT_EQ(run_serving_main_loop(save_text_with(dialogs, "chat.md", "new")), std::nullopt);
    EXPECT_EQ(file_bytes(tmp / "out.md"), "an older and longer text");

    dialogs.save_to = (tmp / "out.md").string();
    EXPECT_EQ(run_serving_main_loop(save_text_with(dialogs, "chat.html", "new")), dialogs.save_to);
    EXPECT_EQ(dialogs.suggested, "chat.html");
    // The new text is shorter than the old, so leftovers of the old text would show here.
    EXPECT_EQ(file_bytes(tmp / "out.md"), "new");
    struct stat st;
    ASSERT_EQ(::stat((tmp / "out.md").c_str(), &st), 0);
    // The mode 0640 was set before saving and must survive, although the content was replaced.
    EXPECT_EQ(st.st_mode & 0777, 0640u);

    // A write that fails (here: past the file-size limit) leaves the file as it was.
    touch(tmp / "kept.md", "kept");
    dialogs.save_to = (tmp / "kept.md").string();
    struct rlimit old_limit;
    ::getrlimit(RLIMIT_FSIZE, &old_limit);
    ::signal(SIGXFSZ, SIG_IGN);
    // The soft limit of 2 bytes makes writing the 5 bytes of "lost?" fail. SIGXFSZ is ignored
    // because its default action would kill the test instead of letting the write return an error.
    // The hard limit stays as it was so that the soft one can be raised again.
    struct rlimit small = {2, old_limit.rlim_max};
    ::setrlimit(RLIMIT_FSIZE, &small);
    EXPECT_THROW(run_serving_main_loop(save_text_with(dialogs, "x.md", "lost?")), Error);
    ::setrlimit(RLIMIT_FSIZE, &old_limit);
    EXPECT_EQ(file_bytes(tmp / "kept.md"), "kept");
    // The two entries are out.md and kept.md.
    EXPECT_EQ(std::distance(fs::directory_iterator(tmp.path), fs::directory_iterator()), 2) << "no temporary file left";
}

// Each side of the "#" takes 20 to 256 characters: 20 and 256 pass, 19 and 257 do not. Letters,
// digits, "-" and "_" are accepted, and white space around the whole is trimmed. An inner space, a
// dot, a second "#" or surrounding words give no code.
TEST(SignInCode, OnlyTwoPartsOfCodeCharacters) {
    const std::string a20(20, 'a'), d20(20, '7');
    struct Case {
        std::string clip;
        std::optional<std::string> want;
    } cases[] = {
        {a20 + "#" + d20 + "\n", a20 + "#" + d20},
        {"  " + std::string(256, 'Z') + "#-_" + std::string(18, '0'), std::string(256, 'Z') + "#-_" + std::string(18, '0')},
        {std::string(19, 'a') + "#" + d20, std::nullopt},
        {a20 + "#" + std::string(257, '1'), std::nullopt},
        {a20 + "#" + d20 + "#x", std::nullopt},
        {a20 + "#" + std::string(10, '7') + " " + std::string(10, '7'), std::nullopt},
        {a20 + "." + "#" + d20, std::nullopt},
        {std::string(300, 'a') + "#" + std::string(301, 'b'), std::nullopt},
        {"the code is " + a20 + "#" + d20 + " thanks", std::nullopt},
        {"no hash here", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(sign_in_code(c.clip), c.want) << c.clip;
}

}  // namespace
