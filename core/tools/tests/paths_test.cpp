/*
 * Checks how a path given to a tool is joined to a root folder, folded as text, and then accepted
 * or refused by access level and by read or write. The first table tests the text folding alone.
 * The later ones go through one helper that turns both outcomes into a string, so an accepted path
 * and a refusal are compared the same way, down to the exact wording. The link cases need a real
 * folder tree, because their answers depend on where the links on disk lead. The last test also
 * sends one refused path through a whole tool call, to see that nothing was created.
 */
#include "core/tools/paths.hpp"

#include <gtest/gtest.h>

#include <climits>
#include <filesystem>

#include "core/tools/tools.hpp"
#include "testing/tool_test_util.hpp"

using namespace varnel;
using namespace varnel::core;
namespace fs = std::filesystem;

namespace {

// These two endings follow the refusal text and differ by operation, not by access level: a
// refused write ends with the first and a refused read with the second. The NUL and length
// refusals carry neither.
const std::string kWrite = ": writes stay in the project folder for this employee";
const std::string kRead = ": this employee may only reach the project folder (the administrator sets this)";

// The access level is a plain int so that a table can also pass a number such as 7, which must be
// answered just as 0 is. An accepted path here is absolute and starts with a slash, so it can't be
// mistaken for a result starting with "ERR ".
std::string resolve(const fs::path& root, std::string_view path, int access, bool write) {
    try {
        return resolve_tool_path(root, path, static_cast<ToolAccess>(access), write).string();
    } catch (const Error& e) {
        return "ERR " + e.message();
    }
}

// Folding works on the text alone, so none of these folders need to exist. An absolute path
// replaces the root, and steps above the top stay at "/". For example, "a/../../proj/b.txt" under
// /w/proj goes to /w/proj/a, back up to /w, then down to /w/proj/b.txt.
TEST(NormalisedPath, JoinsAndFolds) {
    struct Case {
        const char* root;
        const char* path;
        const char* want;
    } cases[] = {
        {"/w/proj", "src/../README.md", "/w/proj/README.md"},
        {"/w/proj", "a/../../proj/b.txt", "/w/proj/b.txt"},
        {"/w/proj", "..", "/w"},
        {"/w/proj", "../../../..", "/"},
        {"/w/proj", ".", "/w/proj"},
        {"/w/proj", "", "/w/proj"},
        {"/w/proj/", "sub//x/./", "/w/proj/sub/x"},
        {"/w/proj", "/tmp/x", "/tmp/x"},
        {"/w/proj", "//tmp///x/", "/tmp/x"},
        {"/w/proj", "/..", "/"},
        {"/w/proj", "a\\..\\b", "/w/proj/a\\..\\b"},  // a backslash is part of a name here
    };
    for (const auto& c : cases) EXPECT_EQ(normalise_joined_path(c.root, c.path), c.want) << c.path;
}

// One real tree, every access level, reads and writes: the exact answers.
TEST(ResolveToolPath, TableOverARealTreeWithLinks) {
    test::TempDir tmp;
    const fs::path top = tmp.path;
    const fs::path root = top / "proj";
    fs::create_directories(root / "sub");
    // The name begins with "proj" too, so a check that compared only leading characters would take
    // ../projx/a for a path inside the root.
    fs::create_directories(top / "projx");
    fs::create_directories(top / "outside");
    test::put_file(top / "outside" / "f.txt", "x");
    test::put_file(root / "a.txt", "a");
    // A relative link target is read from the folder that holds the link, so "../outside" leads to
    // the sibling of proj.
    fs::create_directory_symlink("../outside", root / "out");      // inside -> outside
    // The target must stay absent: the "No such file or directory" answers below depend on it.
    fs::create_symlink("../outside/new.txt", root / "dang");       // dangling, pointing outside
    fs::create_symlink("../outside/f.txt", root / "tofile");       // a file outside
    fs::create_directory_symlink("sub", root / "inlink");          // stays inside
    fs::create_directory_symlink("proj", top / "rootlink");        // a root reached through a link
    const std::string R = root.string(), T = top.string();

    // Level 0 confines reads and writes, level 1 only writes, and level 2 neither. The wording
    // tells which step refused: "escapes device root" comes from the folded text, "via symlink"
    // from following links, and "cannot resolve" from a dangling link. An accepted path keeps the
    // link's name, not its target: out/f.txt read at level 1 comes back as proj/out/f.txt.
    struct Case {
        std::string path;
        int access;
        bool write;
        std::string want;  // a path, or "ERR " and the text
    } cases[] = {
        {"src/../README.md", 0, true, R + "/README.md"},
        {"a/../../proj/b.txt", 0, true, R + "/b.txt"},
        {"..", 0, false, "ERR path escapes device root: .." + kRead},
        {"..", 1, false, T},
        {"..", 1, true, "ERR path escapes device root: .." + kWrite},
        {"..", 2, true, T},
        {"../projx/a", 0, false, "ERR path escapes device root: ../projx/a" + kRead},
        {"/etc/hostname", 2, true, "/etc/hostname"},
        {"/etc/hostname", 1, false, "/etc/hostname"},
        {"/etc/hostname", 1, true, "ERR path escapes device root: /etc/hostname" + kWrite},
        {"/etc/hostname", 0, false, "ERR path escapes device root: /etc/hostname" + kRead},
        {"/etc/hostname", 7, false, "ERR path escapes device root: /etc/hostname" + kRead},
        {"/etc/hostname", 7, true, "ERR path escapes device root: /etc/hostname" + kWrite},
        {T + "/PROJ/a.txt", 0, false, "ERR path escapes device root: " + T + "/PROJ/a.txt" + kRead},
        {R + "/a.txt", 0, true, R + "/a.txt"},
        {"out/f.txt", 0, false, "ERR path escapes device root via symlink: out/f.txt" + kRead},
        {"out/f.txt", 1, false, R + "/out/f.txt"},
        {"out/new.txt", 1, true, "ERR path escapes device root via symlink: out/new.txt" + kWrite},
        {"out/new/deeper.txt", 0, true, "ERR path escapes device root via symlink: out/new/deeper.txt" + kWrite},
        {"out/new.txt", 2, true, R + "/out/new.txt"},
        {"dang", 1, true, "ERR cannot resolve " + R + "/dang: No such file or directory" + kWrite},
        {"dang/x", 0, true, "ERR cannot resolve " + R + "/dang: No such file or directory" + kWrite},
        {"dang", 0, false, "ERR cannot resolve " + R + "/dang: No such file or directory" + kRead},
        {"dang", 1, false, R + "/dang"},
        {"tofile", 0, false, "ERR path escapes device root via symlink: tofile" + kRead},
        {"tofile", 1, true, "ERR path escapes device root via symlink: tofile" + kWrite},
        {"inlink/new.txt", 0, true, R + "/inlink/new.txt"},
        {"sub/new/deeper.txt", 0, true, R + "/sub/new/deeper.txt"},
        {".", 0, false, R},
        {"", 0, true, R},
    };
    for (const auto& c : cases)
        EXPECT_EQ(resolve(root, c.path, c.access, c.write), c.want)
            << c.path << " access " << c.access << (c.write ? " write" : " read");

    // A root reached through a link: both sides are canonicalised alike.
    EXPECT_EQ(resolve(top / "rootlink", "a.txt", 0, true), T + "/rootlink/a.txt");
    // The link in the root is harmless, but "out" below it still leads to the outside folder, so
    // this write is refused.
    EXPECT_EQ(resolve(top / "rootlink", "out/x", 0, true),
              "ERR path escapes device root via symlink: out/x" + kWrite);
    // A root that does not exist: everything inside it by its text is accepted.
    EXPECT_EQ(resolve(top / "nope", "x/y", 0, true), T + "/nope/x/y");
    // The folded path names a file that does exist, in proj, yet it is outside the root "nope" by
    // its text, and that decides.
    EXPECT_EQ(resolve(top / "nope", "../proj/a.txt", 0, false),
              "ERR path escapes device root: ../proj/a.txt" + kRead);
}

}  // namespace

// A text too long for the system that leaves the root by its steps is
// answered as an escape, at whatever length, wherever the access forbids it.
TEST(ResolveToolPath, OverlongTextsThatLeaveTheRootAreEscapes) {
    test::TempDir tmp;
    auto repeat = [](std::string_view piece, int n) {
        std::string s;
        for (int i = 0; i < n; ++i) s += piece;
        return s;
    };
    // The second text goes down 3000 folders and up 3001, so it ends one level above the root;
    // only counting every step shows that it leaves.
    const std::string up = repeat("../", 100000), down_and_out = repeat("a/", 3000) + repeat("../", 3001) + "x";
    // Climbs 3000 levels, where the surplus steps stop at "/", then comes back down into the root,
    // and the trailing "/." pieces change nothing. The end point is inside, so the answer is about
    // length and not an escape.
    const std::string out_and_back = repeat("../", 3000) + tmp.path.relative_path().string() + "/x" +
                                     repeat("/.", 3000);
    const std::string too_long = "ERR File name too long";
    struct Case {
        std::string path;
        int access;
        bool write;
        std::string want;
    } cases[] = {
        {up, 0, false, "ERR path escapes device root: " + up + kRead},
        {up, 7, false, "ERR path escapes device root: " + up + kRead},
        {up, 0, true, "ERR path escapes device root: " + up + kWrite},
        {up, 1, true, "ERR path escapes device root: " + up + kWrite},
        {"/" + up, 0, false, "ERR path escapes device root: /" + up + kRead},
        {down_and_out, 1, true, "ERR path escapes device root: " + down_and_out + kWrite},
        // Where leaving is allowed, or the text stays inside, its length is the fault.
        {up, 1, false, too_long},
        {up, 2, true, too_long},
        {out_and_back, 0, true, too_long},
    };
    for (const auto& c : cases)
        EXPECT_EQ(resolve(tmp.path, c.path, c.access, c.write), c.want)
            << c.path.substr(0, 40) << " access " << c.access << (c.write ? " write" : " read");
}

// Texts the system would cut short or refuse anyway are refused at every
// access level, before the file system is asked anything.
TEST(ResolveToolPath, RefusesNulAndOverlongTextsAtOnce) {
    // The explicit lengths below keep the bytes after the NUL, since a string built from the bare
    // literal would end before it. PATH_MAX counts the terminating NUL, so a text of exactly that
    // many characters is already one too long.
    test::TempDir tmp;
    std::string many_parts;
    for (int i = 0; i < 500000; ++i) many_parts += "a/";
    const std::string cases[][2] = {
        {std::string("nul\0x", 5), "ERR path contains a NUL byte"},
        {std::string("\0", 1), "ERR path contains a NUL byte"},
        {std::string(PATH_MAX, 'a'), "ERR File name too long"},
        {many_parts, "ERR File name too long"},
    };
    for (const auto& [path, want] : cases)
        for (int access : {0, 1, 2})
            for (bool write : {false, true}) EXPECT_EQ(resolve(tmp.path, path, access, write), want) << access << write;

    // Nothing named by the text before the NUL appears.
    core::ToolCall call;
    call.name = "fs_write";
    call.arguments = json::Object{{"path", std::string("nul\0x", 5)}, {"text", "t"}};
    call.root = tmp.path;
    call.consent = test::consent_off();
    EXPECT_EQ(test::error_of(core::run_device_tool(std::move(call))), "path contains a NUL byte");
    // A C string ends at its first NUL, so a path passed on unchecked would have created a file
    // called "nul".
    EXPECT_FALSE(fs::exists(tmp.path / "nul"));
}
