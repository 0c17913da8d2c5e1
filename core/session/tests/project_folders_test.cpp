/*
 * Checks how folders get onto the list of project folders, how a folder is compared with that
 * list, and how a relative path is resolved inside a listed folder. The steps build on each other:
 * set_folders fills a shared list, check_project_folder looks a folder up in it, and
 * resolve_panel_path refuses a root that is not on it. Real folders and links are used because the
 * comparison works on canonical paths. The list is emptied after each test.
 */
#include "core/session/project_folders.hpp"

#include <gtest/gtest.h>

#include <filesystem>

#include "testing/tool_test_util.hpp"

using namespace varnel;
using namespace varnel::core;
namespace fs = std::filesystem;
using varnel::test::TempDir;
using varnel::test::touch;

namespace {

template <class F> std::string outcome(F f) {
    try {
        return f();
    } catch (const Error& e) {
        return "ERR " + e.message();
    }
}

std::string check(const std::string& folder) {
    return outcome([&] { return check_project_folder(folder).string(); });
}

std::string not_listed(const std::string& folder) {
    return "ERR the folder " + folder + " is not one of this computer's project folders (add it in the app)";
}

struct ProjectFolders : ::testing::Test {
    TempDir tmp;
    std::string site;  // canonical
    void SetUp() override {
        fs::create_directories(tmp / "Site" / "sub");
        // Expected values are built from the canonical path, since the temporary folder may itself
        // be reached through a link.
        site = fs::canonical(tmp / "Site").string();
    }
    void TearDown() override { set_folders({}); }
};

TEST_F(ProjectFolders, ListIsCanonicalTrimmedAndKeepsOrderAndDuplicates) {
    // The link resolves to the same folder as the first entry, so the result names the site twice.
    // The missing folder and the two blank entries drop out.
    fs::create_symlink(tmp / "Site", tmp / "via-link");
    fs::create_directories(tmp / "Other");
    std::string other = fs::canonical(tmp / "Other").string();
    // U+3000 and a line feed around a trailing separator; a missing folder; a link.
    std::vector<std::string> given{"\xE3\x80\x80 " + site + "/\n", (tmp / "missing").string(), (tmp / "Other").string(),
                                   (tmp / "via-link").string(), "", "  "};
    EXPECT_EQ(normalise_project_folders(given), (std::vector<std::string>{site, other, site}));
}

TEST_F(ProjectFolders, CheckComparesCanonicalFormsAndQuotesTheFolderAsPassed) {
    const std::string missing = (tmp / "Later").string();
    EXPECT_EQ(check(site), not_listed(site)) << "nothing is listed before the window sends its folders";

    // Blanks and the trailing separator are removed when the list is set, whereas the check below
    // removes no blanks from its argument.
    set_folders({"  " + site + "/  ", missing});
    EXPECT_EQ(check(site), site);
    EXPECT_EQ(check(site + "//"), site);
    EXPECT_EQ(check(site + "/sub/.."), site);
    EXPECT_EQ(check(site + "/sub"), not_listed(site + "/sub")) << "a folder inside is not the folder";
    EXPECT_EQ(check(" " + site), "ERR the folder  " + site + " does not exist on this computer")
        << "the check takes the text as passed";
    EXPECT_EQ(check(""), "ERR the folder  does not exist on this computer");
    // The explicit length keeps the zero byte in the text. The folder must count as missing, and
    // not be cut down to the site before the zero byte.
    EXPECT_EQ(check(site + std::string("\0x", 2)), "ERR the folder " + site + std::string("\0x", 2) +
                                                         " does not exist on this computer");

    // A folder that did not exist when the list was set stays off it.
    EXPECT_EQ(check(missing), "ERR the folder " + missing + " does not exist on this computer");
    fs::create_directories(missing);
    EXPECT_EQ(check(missing), not_listed(missing));
}

// A ".." step is refused by its text, even where it would lead back inside, as in
// "sub/../sub/a.txt". Links are judged by their target: "alias" stays inside and gives the real
// file, "out" leaves the folder and is refused.
TEST_F(ProjectFolders, ResolvesPathsInsideTheFolderOnly) {
    TempDir outside;
    touch(tmp / "Site" / "sub" / "a.txt");
    touch(tmp / "Site" / "back\\slash");
    touch(outside / "secret.txt");
    fs::create_symlink(outside.path, tmp / "Site" / "out");
    fs::create_symlink(tmp / "Site" / "sub" / "a.txt", tmp / "Site" / "alias");
    set_folders({site});

    struct Case {
        std::string rel, want;
    } cases[] = {
        {"", site},
        {".", site},
        {"sub//./a.txt", site + "/sub/a.txt"},
        {"./sub/", site + "/sub"},
        {"back\\slash", site + "/back\\slash"},
        {"alias", site + "/sub/a.txt"},
        {"sub/../sub/a.txt", "ERR not a path inside the folder"},
        {"..", "ERR not a path inside the folder"},
        {"/etc", "ERR not a path inside the folder"},
        {"out/secret.txt", "ERR not a path inside the folder"},
        {"out", "ERR not a path inside the folder"},
        {"nope", "ERR No such file or directory"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(outcome([&] { return resolve_panel_path(site, c.rel).string(); }), c.want) << c.rel;
    // The root has to be a listed folder itself; lying inside one is not enough.
    EXPECT_EQ(outcome([&] { return resolve_panel_path(site + "/sub", "a.txt").string(); }), not_listed(site + "/sub"));
}

}  // namespace
