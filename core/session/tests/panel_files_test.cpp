/*
 * Runs the panel's listing, reading and file search on real folders and compares the answers with
 * exact text. The fixture builds one tree for its tests and puts the root on the list of project
 * folders before each of them, because a folder that is not listed is refused. Small wrappers turn
 * both a result and a thrown error into a string, so one table can drive the three operations. The
 * folder list outlives a test and is therefore emptied afterwards. The entry limit of the search
 * is tested apart, on a large tree of its own.
 */
#include "core/session/panel_files.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>

#include "core/session/project_folders.hpp"
#include "testing/tool_test_util.hpp"

using namespace varnel;
using namespace varnel::core;
namespace fs = std::filesystem;
using varnel::test::TempDir;
using varnel::test::touch;

namespace {

// One tree for the whole table.
struct PanelFiles : ::testing::Test {
    static inline TempDir* tmp;
    static inline TempDir* outside;
    static inline std::string root;

    // The fixture's tests share this tree, so a test that adds to it has to remove its addition
    // again, as the named pipe below is removed.
    static void SetUpTestSuite() {
        tmp = new TempDir;
        outside = new TempDir;
        const fs::path r = tmp->path / "proj";
        touch(outside->path / "secret.txt");

        // Sorting and skipping.
        for (const char* name : {"\xC3\x84" "b", "\xC3\xA4" "a", "\xC4\xB0x", "ia", "Zed", "bad\xFF"}) touch(r / "names" / name);
        // "Target" differs from the hidden name "target" in case alone and still has to be listed:
        // hidden names are compared exactly.
        fs::create_directories(r / "names" / "Zoo");
        fs::create_directories(r / "names" / "Target");
        for (const char* skipped : {".git", ".venv", "target", "__pycache__", "node_modules"})
            fs::create_directories(r / "names" / skipped);
        touch(r / "names" / ".DS_Store");
        touch(r / "names" / ".env");
        // Leads out of the root. The listing shows the link as a plain entry, while a path through
        // it is refused.
        fs::create_directory_symlink(outside->path, r / "names" / "ylink");

        // 1500 entries: 20 folders, then files whose case alternates.
        for (int i = 0; i < 20; ++i) fs::create_directories(r / "big" / ("d" + std::to_string(100 + i)));
        // Gives f0000, F0001, f0002 and so on. A plain byte sort would put the names with a
        // capital F first, so the order shows whether case was folded.
        for (int i = 0; i < 1480; ++i) {
            char name[16];
            std::snprintf(name, sizeof name, "%c%04d", i % 2 ? 'F' : 'f', i);
            touch(r / "big" / name, "");
        }

        // Reading.
        touch(r / ".git" / "HEAD", "ref: refs/heads/main\n");
        touch(r / ".claude" / "commands" / "go.md");
        touch(r / "bom.txt", "\xEF\xBB\xBFhi\r\n");
        // The length is passed because the text holds zero bytes; without it the string would end
        // right after the "h".
        touch(r / "utf16.txt", std::string("\xFF\xFEh\0i\0", 6));
        // 524,288 bytes is the largest size that opens, and one byte more is refused. The message
        // counts whole units of 1024 and drops the rest: 524,289 bytes read as 512 KB, 600,000 as
        // 585 KB.
        touch(r / "exact.txt", std::string(512 * 1024, 'a'));
        touch(r / "over.txt", std::string(512 * 1024 + 1, 'a'));
        touch(r / "large.txt", std::string(600000, 'a'));

        // Finding.
        touch(r / "src" / "main.rs");
        touch(r / "a" / "main.rs");
        touch(r / "b" / "c" / "main.rs");
        touch(r / "b" / "src" / "lib.rs");
        touch(r / "deep" / "src" / "util.rs");
        touch(r / "deep" / "other" / "util.rs");
        // The tree has no other only.rs, so an empty answer shows that the search entered none of
        // these four folders.
        for (const char* pruned : {"node_modules", "bin", ".hidden", "build"}) touch(r / pruned / "only.rs");
        // File number i lies under "levels" and i folders named "l". So at9.txt is ten folders
        // below the root and is found, while at10.txt is eleven below and is not.
        for (int i = 0; i < 11; ++i) {
            fs::path p = r / "levels";
            for (int d = 0; d < i; ++d) p /= "l";
            touch(p / ("at" + std::to_string(i) + ".txt"));
        }
        // Two more than the five hits at which the search stops.
        for (int i = 0; i < 7; ++i) touch(r / "many" / ("m" + std::to_string(i)) / "dup.txt");
        touch(r / "spaced name.txt");
        root = fs::canonical(r).string();
    }
    static void TearDownTestSuite() {
        delete tmp;
        delete outside;
    }
    void SetUp() override { set_folders({root}); }
    void TearDown() override { set_folders({}); }
};

// Success and failure share one string, told apart by the "ERR " prefix. An exception of another
// type passes through and fails the test.
template <class F> std::string outcome(F f) {
    try {
        return f();
    } catch (const Error& e) {
        return "ERR " + e.message();
    }
}

std::string list(const std::string& root, const std::string& rel) {
    return outcome([&] { return json::to_string(list_folder(root, rel)); });
}
std::string read(const std::string& root, const std::string& rel) {
    return outcome([&] { return read_panel_text(root, rel); });
}
// Hits stay in the order they were returned, so the table checks the sorting as well as the
// content.
std::string find(const std::string& root, const std::string& rel) {
    return outcome([&] {
        json::Array a;
        for (auto& hit : find_file_in_folder(root, rel)) a.emplace_back(hit);
        return json::to_string(json::Value(std::move(a)));
    });
}

TEST_F(PanelFiles, ListReadAndFind) {
    const std::string big_msg = "ERR the file is 512 KB; the panel opens files up to 512 KB";
    struct Case {
        // The three wrappers have the same signature, so a row can name its operation by function
        // pointer.
        std::string (*op)(const std::string&, const std::string&);
        std::string rel, want;
    } cases[] = {
        // Folders first; then full lower case as UTF-8 bytes ("İ" lowers to "i" and a combining dot);
        // links to folders are not folders; exactly the six names are hidden.
        {list, "names",
         "[[\"Target\",true],[\"Zoo\",true],[\".env\",false],[\"bad\xEF\xBF\xBD\",false],[\"ia\",false],"
         "[\"\xC4\xB0x\",false],[\"ylink\",false],[\"Zed\",false],[\"\xC3\xA4" "a\",false],[\"\xC3\x84" "b\",false]]"},
        {list, ".claude/commands", "[[\"go.md\",false]]"},
        {list, "names/ylink", "ERR not a path inside the folder"},
        {list, "names/..", "ERR not a path inside the folder"},
        {list, "/etc", "ERR not a path inside the folder"},
        {list, "bom.txt", "ERR Not a directory"},
        {list, "gone", "ERR No such file or directory"},

        {read, ".git/HEAD", "ref: refs/heads/main\n"},
        {read, "bom.txt", "\xEF\xBB\xBFhi\r\n"},
        {read, "utf16.txt", "ERR not a text file"},
        {read, "over.txt", big_msg},
        {read, "large.txt", "ERR the file is 585 KB; the panel opens files up to 512 KB"},
        {read, "src", "ERR Is a directory"},
        {read, "names/ylink/secret.txt", "ERR not a path inside the folder"},

        {find, "./src/main.rs", "[\"src/main.rs\"]"},
        // Trimmed, "\" read as "/", but ".\" is not stripped: a direct hit answers that text.
        {find, " .\\src\\main.rs\n", "[\"./src/main.rs\"]"},
        {find, "main.rs", "[\"a/main.rs\",\"b/c/main.rs\",\"src/main.rs\"]"},
        {find, "src/util.rs", "[\"deep/src/util.rs\"]"},
        {find, "util.rs", "[\"deep/other/util.rs\",\"deep/src/util.rs\"]"},
        {find, "spaced name.txt", "[\"spaced name.txt\"]"},
        {find, "only.rs", "[]"},
        {find, "at9.txt", "[\"levels/l/l/l/l/l/l/l/l/l/at9.txt\"]"},
        {find, "at10.txt", "[]"},
        {find, "src", "[]"},
        {find, "", "ERR not a path inside the folder"},
        {find, ".", "ERR not a path inside the folder"},
        {find, "../x", "ERR not a path inside the folder"},
        {find, "/etc/passwd", "ERR not a path inside the folder"},
    };
    for (const auto& c : cases) EXPECT_EQ(c.op(root, c.rel), c.want) << c.rel;

    EXPECT_EQ(read(root, "exact.txt").size(), 512u * 1024);

    // A named pipe gives what its writer has sent so far: the read neither
    // waits for more nor fails for the want of it.
    const fs::path pipe = fs::path(root) / "pipe";
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    // Opened for both directions, which on Linux does not wait for a reader. The descriptor has to
    // stay open across the read: with no writer left, the reader would simply meet the end of the
    // file and the case under test would not arise.
    const int writer = ::open(pipe.c_str(), O_RDWR | O_NONBLOCK);
    ASSERT_GE(writer, 0);
    ASSERT_EQ(::write(writer, "hi\n", 3), 3);
    EXPECT_EQ(read(root, "pipe"), "hi\n");
    ::close(writer);
    fs::remove(pipe);
    const std::string other = outside->path.string();
    // This folder does exist; it is refused because the fixture listed the root alone.
    EXPECT_EQ(list(other, ""), "ERR the folder " + other +
                                   " is not one of this computer's project folders (add it in the app)");
}

TEST_F(PanelFiles, LongListingKeepsFoldersThenTheFirstFilesByLowerCase) {
    json::Value got = list_folder(root, "big");
    const json::Array& entries = got.as_array();
    ASSERT_EQ(entries.size(), 1000u);
    // Of 1500 entries 1000 come back: the 20 folders and the first 980 files. Entry 20 is f0000,
    // entry 21 is F0001 and the last, entry 999, is F0979. The cut must therefore come after the
    // sorting.
    for (size_t i = 0; i < entries.size(); ++i) {
        char want[16];
        if (i < 20) std::snprintf(want, sizeof want, "d%d", 100 + static_cast<int>(i));
        else std::snprintf(want, sizeof want, "%c%04d", (i - 20) % 2 ? 'F' : 'f', static_cast<int>(i - 20));
        ASSERT_EQ(entries[i].as_array()[0].as_string(), want) << i;
        ASSERT_EQ(entries[i].as_array()[1].as_bool(), i < 20) << i;
    }
}

TEST_F(PanelFiles, SearchStopsAfterFiveHitsUnsorted) {
    auto hits = find_file_in_folder(root, "dup.txt");
    ASSERT_EQ(hits.size(), 5u);
    // Which five of the seven are met first depends on the order the folders are read in, so the
    // check covers the form of the path and leaves the number open.
    for (const auto& h : hits) EXPECT_TRUE(h.starts_with("many/m") && h.ends_with("/dup.txt")) << h;
}

// The count covers every entry read, folders included: the file at entry
// 50,000 is found, one entry later it is not.
TEST(PanelSearch, StopsPastFiftyThousandEntries) {
    TempDir tmp;
    const fs::path flat = tmp.path / "flat";
    fs::create_directories(flat / "z");
    touch(flat / "z" / "target.txt");
    // Root 1 + files + "z" + target.
    const int files = 50000 - 3;
    // Below the searched folder lie "flat", 49,997 numbered files, "z" and target.txt, 50,000
    // entries together.
    for (int i = 0; i < files; ++i) {
        int fd = ::open((flat / std::to_string(i)).c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644);
        ASSERT_GE(fd, 0);
        ::close(fd);
    }
    set_folders({tmp.path.string()});
    EXPECT_EQ(find_file_in_folder(tmp.path.string(), "target.txt"), std::vector<std::string>{"flat/z/target.txt"});
    // One more file in "flat" makes target.txt entry 50,001, provided "flat" is read to its end
    // before "z" is entered.
    touch(flat / "one-more", "");
    EXPECT_EQ(find_file_in_folder(tmp.path.string(), "target.txt"), std::vector<std::string>{});
    set_folders({});
}

}  // namespace
