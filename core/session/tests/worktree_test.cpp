/*
 * Drives create_worktree and run_git with the real git command in temporary folders. The fixture
 * makes a repository and registers its folder; the tests then compare returned paths, git's own
 * listing and error texts. A fixed time is passed in, so names built from it can be written out in
 * full. The registered folders outlive a single call and are cleared after each fixture test.
 */
#include "core/session/worktree.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>

#include "core/session/project_folders.hpp"
#include "testing/tool_test_util.hpp"

using namespace varnel;
using namespace varnel::core;
namespace fs = std::filesystem;
using std::chrono::seconds;
using std::chrono::system_clock;
using varnel::test::error_of;
using varnel::test::run_sync;
using varnel::test::TempDir;
using varnel::test::command_output;

namespace {

// 1 January 2026, 00:00 UTC. It is 189388800 seconds after the start of 2020, which is 34r9c0 in
// base 36.
const system_clock::time_point kNewYear2026{seconds(1767225600)};

std::string sh_quote(const std::string& s) { return "'" + s + "'"; }

// PATH replaced for the scope.
struct ScopedPath {
    // Read before the constructor body replaces PATH, since members are initialised first. PATH
    // must be set, as a null pointer cannot make a string.
    std::string saved = ::getenv("PATH");
    explicit ScopedPath(const std::string& path) { ::setenv("PATH", path.c_str(), 1); }
    ~ScopedPath() { ::setenv("PATH", saved.c_str(), 1); }
};

// A time before 2020 gives 0 and not a negative number; 35 seconds is the last one-digit id, z,
// and 36 becomes 10.
TEST(WorktreeId, SecondsSince2020InBase36) {
    struct Case {
        int64_t unix_seconds;
        const char* want;
    } cases[] = {
        {0, "0"}, {1577836800, "0"}, {1577836800 + 35, "z"}, {1577836800 + 36, "10"}, {1767225600, "34r9c0"},
    };
    for (const auto& c : cases) EXPECT_EQ(worktree_id(system_clock::time_point(seconds(c.unix_seconds))), c.want);
}

struct Worktrees : ::testing::Test {
    TempDir tmp;
    std::string site;
    void SetUp() override {
        fs::create_directories(tmp / "Site");
        fs::create_directories(tmp / "plain");
        site = fs::canonical(tmp / "Site").string();
        std::string git = "git -C " + sh_quote(site);
        int status = 0;
        // The empty commit gives HEAD something a new branch can start from, and the -c options
        // supply an author without relying on the machine's git settings.
        command_output(git + " init -q && " + git +
                           " -c user.name=t -c user.email=t@example.com commit -q --allow-empty -m first 2>&1",
                       &status);
        ASSERT_EQ(status, 0);
        set_folders({site, (tmp / "plain").string()});
    }
    void TearDown() override { set_folders({}); }
};

TEST_F(Worktrees, AddsABranchAndFolderBesideTheRepository) {
    EXPECT_EQ(run_sync(create_worktree(site, kNewYear2026)), site + "-quarn-34r9c0");
    // Same second: the next free folder name, and its own branch.
    EXPECT_EQ(run_sync(create_worktree(site + "/", kNewYear2026)), site + "-quarn-34r9c0-1");

    std::string listed = command_output("git -C " + sh_quote(site) + " worktree list --porcelain");
    // The line end after the name matters: without it the -1 entry could match as well.
    EXPECT_NE(listed.find("worktree " + site + "-quarn-34r9c0\nHEAD"), std::string::npos) << listed;
    EXPECT_NE(listed.find("branch refs/heads/quarn/34r9c0\n"), std::string::npos) << listed;
    EXPECT_NE(listed.find("worktree " + site + "-quarn-34r9c0-1\n"), std::string::npos) << listed;
    EXPECT_NE(listed.find("branch refs/heads/quarn/34r9c0-1\n"), std::string::npos) << listed;
}

TEST_F(Worktrees, FailuresSayWhatWentWrong) {
    // An existing branch: git's whole standard error, trimmed.
    command_output("git -C " + sh_quote(site) + " branch quarn/34r9c0");
    // With the folder name free, a taken branch stops the call instead of moving it on to the -1
    // suffix.
    EXPECT_EQ(error_of(create_worktree(site, kNewYear2026)),
              "Preparing worktree (new branch 'quarn/34r9c0')\nfatal: a branch named 'quarn/34r9c0' already exists");
    EXPECT_FALSE(fs::exists(site + "-quarn-34r9c0"));

    const std::string plain = (tmp / "plain").string();
    EXPECT_EQ(error_of(create_worktree(plain, kNewYear2026)), plain + " is not in a Git repository");
    EXPECT_EQ(error_of(create_worktree(site + "/x", kNewYear2026)),
              "the folder " + site + "/x does not exist on this computer");

    // With an empty folder as PATH, git cannot be found. create_worktree reports that as no
    // repository, while run_git names the real cause.
    TempDir empty;
    ScopedPath no_git(empty.path.string());
    EXPECT_EQ(error_of(create_worktree(site, kNewYear2026)), site + " is not in a Git repository");
    EXPECT_EQ(error_of(run_git({"--version"})), "git is not available on this computer: No such file or directory");
}

TEST(RunGit, AnswersTrimmedOutputOrTrimmedErrors) {
    std::string version = run_sync(run_git({"--version"}));
    EXPECT_TRUE(version.starts_with("git version ")) << version;
    EXPECT_EQ(version.find('\n'), std::string::npos);
    TempDir tmp;
    EXPECT_EQ(error_of(run_git({"-C", tmp.path.string(), "rev-parse", "--show-toplevel"})),
              "fatal: not a git repository (or any of the parent directories): .git");
}

}  // namespace
