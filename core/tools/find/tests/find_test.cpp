/*
 * Builds small trees in temporary folders and compares what the walk, the folder listing and the
 * glob search give back with lists written here or, for ignore rules, with the answer of git
 * itself. The ignore tests collect the walk's files into a set, so they check which files come out
 * but not their order. Listing, glob and walk tests compare arrays, where order counts. Tool calls
 * go through run_sync, or through error_of when a failure text is expected, while some tests call
 * the blocking functions directly to set limits. Tests that lean on git need a git command that
 * the shell can run.
 */
#include "core/tools/find/find.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/time.h>

#include <algorithm>
#include <cstdio>
#include <set>

#include "core/tools/find/glob.hpp"
#include "testing/tool_test_util.hpp"
#include "core/tools/tools.hpp"

using namespace varnel;
using namespace varnel::core;
using varnel::test::error_of;
using varnel::test::put_file;
using varnel::test::run_sync;
using varnel::test::TempDir;
using varnel::test::touch;
using varnel::test::command_output;
namespace fs = std::filesystem;

namespace {

// Sets access and modification time alike, in whole seconds. A failed ASSERT leaves just this
// helper: the test is marked failed but runs on.
void set_mtime(const fs::path& p, time_t sec) {
    struct timeval tv[2] = {{sec, 0}, {sec, 0}};
    ASSERT_EQ(utimes(p.c_str(), tv), 0);
}

// Quotes a path for the shell, so spaces survive. The path must hold no single quote, which would
// end the quoting early.
std::string q(const fs::path& p) { return "'" + p.string() + "'"; }

// Keeps the array's order, so comparing the result with a Names list checks order as well as
// content.
std::vector<std::string> strings(const json::Value& arr) {
    std::vector<std::string> out;
    for (auto& v : arr.as_array()) out.push_back(v.as_string());
    return out;
}

using Names = std::vector<std::string>;

// Files the walker delivers, relative to the start, hidden ones included.
std::set<std::string> walked_files(const fs::path& start) {
    WalkConfig cfg;
    // Hidden files stay in because the ignore files themselves are among the expected names.
    cfg.skip_hidden = false;
    cfg.filter = WalkFilter::SkipInBuildDirs;
    Walker w(start, cfg);
    std::set<std::string> out;
    WalkEntry e;
    // The start entry has depth 0 and is left out, as are folders. Each path is made relative to
    // the start, so "sub" walked on its own gives "local.txt", not "sub/local.txt".
    while (w.next(e))
        if (e.depth > 0 && e.is_file()) out.insert(to_slash_path(start.string(), e.path));
    return out;
}

// ------------------------------------------------------------------ ignore rules against git

struct IgnoreFixture {
    // Must be declared before root, which is initialised from it. The repository sits one level
    // down so that helper files can lie beside it without being walked.
    TempDir dir;
    fs::path root = dir / "repo";
    // Most rules below have a name they hit and a near miss: "[abc]x.c" takes ax.c but leaves
    // dx.c, and "build-out/" takes the folder but leaves sub/build-out, which is a plain file.
    std::vector<std::string> files = {
        "#hash", "!bang", "x.log", "keep.log", "sub/important.log", "sub/x.log", "anchored.txt",
        "sub/anchored.txt", "build-out/f.txt", "sub/build-out", "doc/a.tmp", "doc/sub/a.tmp", "deep.txt",
        "q/r/deep.txt", "logs/a/b.txt", "a/z.txt", "a/b/c/z.txt", "trailing ", "spaces.txt", "ax.c", "dx.c",
        "m.o", "n.a", "README.md", "main.md", "1q.txt", "12q.txt", "sub/local.txt", "local.txt",
        "sub/only-here.txt", "sub/deeper/only-here.txt", "excluded.txt", "sub/excluded.txt", "plain.txt",
        "w/win.txt", "w/other.txt", "star/x.cc", "star/y.cc", "star/keep/x.cc", "dironly/f", "sub/dironly",
        "n1/n2/n3.txt", "cls/[x].txt", "cls/b.txt", "esc/a*b", "esc/aXb", "deny/inner/x.txt", "deny/top.txt",
    };
    IgnoreFixture() {
        for (auto& f : files) touch(root / f);
        put_file(root / ".gitignore",
                 "# a comment\n"
                 "\\#hash\n"
                 "\\!bang\n"
                 "*.log\n"
                 "!keep.log\n"
                 "/anchored.txt\n"
                 "build-out/\n"
                 "doc/*.tmp\n"
                 "**/deep.txt\n"
                 "logs/**\n"
                 "a/**/z.txt\n"
                 "trailing\\ \n"
                 "spaces.txt   \n"
                 "[abc]x.c\n"
                 "*.[oa]\n"
                 "[!m]*.md\n"
                 "?q.txt\n"
                 "dironly/\n"
                 "n1/**/n3.txt\n"
                 "cls/[[]x].txt\n"
                 "esc/a\\*b\n"
                 "deny/*\n"
                 "!deny/inner/\n");
        // The deeper file wins over the root's "*.log" for sub/important.log. "/only-here.txt" is
        // anchored to sub, so sub/deeper/only-here.txt stays visible, and "dironly/" does not
        // touch sub/dironly, which is a file.
        put_file(root / "sub/.gitignore", "!important.log\nlocal.txt\n/only-here.txt\ndironly/\n");
        // A Windows line end: git's own answer settles that the carriage return is not part of the
        // pattern.
        put_file(root / "w/.gitignore", "win.txt\r\n");
        // Bringing back the folder keep does not bring back what it holds: star/keep/x.cc still
        // matches "*.cc" by its own name.
        put_file(root / "star/.gitignore", "*.cc\n!/keep/\n");
    }
    void init_git() {
        command_output("git -C " + q(root) + " init -q 2>&1");
        // The pattern has no slash, so it covers sub/excluded.txt as well as the one at the top.
        put_file(root / ".git/info/exclude", "excluded.txt\n");
    }
    // The files that git leaves visible: neither they nor a folder above them is ignored.
    std::set<std::string> git_visible() {
        // Collects folders too, because an ignored folder hides the files below it and the loop at
        // the end looks those folders up.
        std::set<std::string> all;
        for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
            std::string rel = fs::relative(it->path(), root).string();
            if (rel == ".git" || rel.starts_with(".git/")) {
                // Stops the iterator from going into .git, whose contents the walk does not
                // deliver either.
                if (it->is_directory()) it.disable_recursion_pending();
                continue;
            }
            all.insert(rel);
        }
        std::string input;
        // Paths are separated by NUL, as -z expects, so a name such as "trailing " reaches git
        // unchanged.
        for (auto& p : all) input += p + '\0';
        put_file(dir / "paths", input);
        // Shuts out the user's and the system's git settings: a global excludes file there would
        // change the expected set from machine to machine.
        std::string env = "GIT_CONFIG_GLOBAL=/dev/null GIT_CONFIG_NOSYSTEM=1 XDG_CONFIG_HOME=/nonexistent HOME=/nonexistent ";
        std::string out = command_output("cd " + q(root) + " && " + env + "git check-ignore --no-index -z --stdin < " +
                                         q(dir / "paths"));
        std::set<std::string> ignored;
        // With -z each ignored path ends in NUL, unquoted. The loop relies on that last NUL: p
        // then lands exactly on out.size() and the loop ends.
        for (size_t p = 0; p < out.size();) {
            size_t e = out.find('\0', p);
            ignored.insert(out.substr(p, e - p));
            p = e + 1;
        }
        std::set<std::string> visible;
        for (auto& p : all) {
            if (!fs::is_regular_file(root / p)) continue;
            bool hidden = false;
            // Climbs from the file to the top: "sub/deeper/only-here.txt", "sub/deeper", "sub",
            // then the empty path, which ends the loop. One ignored step is enough to hide the
            // file.
            for (fs::path a = p; !a.empty(); a = a.parent_path())
                if (ignored.count(a.string())) hidden = true;
            if (!hidden) visible.insert(p);
        }
        return visible;
    }
};

TEST(IgnoreRules, MatchGitInsideARepository) {
    IgnoreFixture fx;
    fx.init_git();
    auto expected = fx.git_visible();
    // Guards the comparison itself: if git failed to run and printed nothing, nothing would count
    // as ignored and x.log would show up here.
    ASSERT_TRUE(expected.count("plain.txt"));
    ASSERT_FALSE(expected.count("x.log"));
    EXPECT_EQ(walked_files(fx.root), expected);
    // Started below the top, the folders above still count.
    std::set<std::string> sub_expected;
    for (auto& p : expected)
        if (p.starts_with("sub/")) sub_expected.insert(p.substr(4));
    EXPECT_EQ(walked_files(fx.root / "sub"), sub_expected);
}

TEST(IgnoreRules, GitignoreAppliesOutsideARepositoryButExcludeDoesNot) {
    IgnoreFixture fx;
    fx.init_git();
    // Taken while .git still exists, since git needs it to answer. The two names added below are
    // the ones that only the exclude file had hidden.
    auto expected = fx.git_visible();
    fs::remove_all(fx.root / ".git");
    expected.insert("excluded.txt");
    expected.insert("sub/excluded.txt");
    EXPECT_EQ(walked_files(fx.root), expected);
}

TEST(IgnoreRules, DotIgnoreOverridesGitignoreAndDeeperOverridesShallower) {
    TempDir d;
    for (auto f : {"a.txt", "b.txt", "c.txt", "in/a.txt", "in/b.txt", "in/c.txt"}) touch(d / f);
    // At the top "*.txt" hides all three, and .ignore brings back a.txt. In the folder "in", its
    // own .ignore hides a.txt again and its .gitignore brings back b.txt, while c.txt stays hidden
    // by the rule from above.
    put_file(d / ".gitignore", "*.txt\n");
    put_file(d / ".ignore", "!a.txt\n");
    put_file(d / "in/.gitignore", "!b.txt\n");
    put_file(d / "in/.ignore", "a.txt\n");
    // .git as a file (a worktree) is not a repository folder: its exclude is not read.
    put_file(d / ".git", "gitdir: /nowhere\n");
    auto got = walked_files(d.path);
    EXPECT_EQ(got, (std::set<std::string>{".gitignore", ".ignore", "a.txt", "in/.gitignore", "in/.ignore",
                                          "in/b.txt"}));
}

TEST(IgnoreRules, ExcludedFoldersAreNeverEntered) {
    TempDir d;
    touch(d / "gone/keep.txt");
    // The second rule names a file inside an ignored folder. It has no effect, because the walk
    // does not go into gone/ and so never meets keep.txt.
    put_file(d / ".gitignore", "gone/\n!gone/keep.txt\n");
    EXPECT_EQ(walked_files(d.path), (std::set<std::string>{".gitignore"}));
}

// ------------------------------------------------------------------ listing

TEST(FsList, OneLevelAndTreeOrder) {
    TempDir d;
    fs::create_directories(d / "a");
    touch(d / "a/x.txt");
    touch(d / "a.txt");
    touch(d / "B.md");
    touch(d / "a0");
    auto one = [&](json::Value args) { return run_sync(fs_list(test::tool_call("fs_list", d.path, std::move(args)))); };
    // The two orders differ on purpose. One level sorts by the shown text, slash included, and '.'
    // comes before '/', so "a.txt" precedes "a/". The tree sorts by bare name and puts a folder's
    // contents right after it, so "a/" and "a/x.txt" precede "a.txt".
    Names level = {"B.md", "a.txt", "a/", "a0"};
    Names tree = {"B.md", "a/", "a/x.txt", "a.txt", "a0"};
    json::Value absent = json::Object{{"path", "."}};
    EXPECT_EQ(strings(*one(absent).get("entries")), level);
    // Zero, negative, fractional and text depths are not errors: each gives the same one-level
    // listing as no depth at all.
    for (json::Value depth : {json::Value(0), json::Value(1), json::Value(-2), json::Value(1.5), json::Value("3")})
        EXPECT_EQ(strings(*one(json::Object{{"path", "."}, {"depth", depth}}).get("entries")), level);
    EXPECT_EQ(strings(*one(json::Object{{"path", "."}, {"depth", 2}}).get("entries")), tree);
    auto deep = one(json::Object{{"path", "."}, {"depth", 1000}});
    EXPECT_EQ(strings(*deep.get("entries")), tree);
    // A listing that is not cut carries "entries" alone, with neither "total" nor "truncated".
    EXPECT_EQ(deep.as_object().size(), 1u);
}

TEST(FsList, BuildFoldersGitAndHiddenEntries) {
    TempDir d;
    fs::create_directories(d / ".git/objects");
    touch(d / "node_modules/x");
    touch(d / "node_modules/deep/y");
    touch(d / "src/main.rs");
    touch(d / ".env");
    touch(d / "Build/z");
    auto list = [&](std::string path, int depth) {
        return strings(*run_sync(fs_list(test::tool_call("fs_list", d.path, json::Object{{"path", path}, {"depth", depth}})))
                            .get("entries"));
    };
    // Below one level .git disappears and node_modules is named but not entered. Build with a
    // capital B is an ordinary folder, so its file is listed. At depth 1, next, .git/ is shown.
    EXPECT_EQ(list(".", 2), (Names{".env", "Build/", "Build/z", "node_modules/", "src/", "src/main.rs"}));
    EXPECT_EQ(list(".", 1), (Names{".env", ".git/", "Build/", "node_modules/", "src/"}));
    // Listing a build folder itself shows what it holds.
    EXPECT_EQ(list("node_modules", 3), (Names{"deep/", "deep/y", "x"}));
}

TEST(FsList, LimitAndTotals) {
    TempDir d;
    // Names run from f1000 to f1500, one more than the limit of 500.
    for (int i = 0; i < 501; ++i) touch(d / "many" / ("f" + std::to_string(1000 + i)), "");
    auto one = run_sync(fs_list(test::tool_call("fs_list", d.path, json::Object{{"path", "many"}})));
    EXPECT_EQ(one.get("entries")->as_array().size(), 500u);
    EXPECT_EQ(one.get("total")->as_uint(), 501u);
    EXPECT_TRUE(one.get("truncated")->as_bool());
    // Leaves exactly 500 entries, the edge where nothing is cut: get gives null for both keys.
    fs::remove(d / "many/f1500");
    one = run_sync(fs_list(test::tool_call("fs_list", d.path, json::Object{{"path", "many"}, {"depth", 2}})));
    EXPECT_EQ(one.get("entries")->as_array().size(), 500u);
    EXPECT_EQ(one.get("total"), nullptr);
    EXPECT_EQ(one.get("truncated"), nullptr);
    // The count goes on past the limit of 10, so the total covers the whole tree.
    auto tree = list_tree(d.path, 3, 10);
    EXPECT_EQ(tree.get("total")->as_uint(), 501u);  // "many/" and its 500 files
}

TEST(FsList, LinksFilesAndErrors) {
    TempDir d;
    touch(d / "real/inside.txt");
    // A link to a folder is listed as "link", without a slash, and is not followed, so inside.txt
    // appears once.
    fs::create_directory_symlink(d / "real", d / "link");
    touch(d / "file.txt");
    auto tree = strings(*list_tree(d.path, 2, 500).get("entries"));
    EXPECT_EQ(tree, (Names{"file.txt", "link", "real/", "real/inside.txt"}));
    EXPECT_EQ(error_of(fs_list(test::tool_call("fs_list", d.path, json::Object{{"path", "file.txt"}}))), "Not a directory");
    EXPECT_EQ(error_of(fs_list(test::tool_call("fs_list", d.path, json::Object{{"path", "nope"}}))),
              "No such file or directory");
    // The same file that fails at one level gives an empty list at depth 2, with no error.
    auto on_file = run_sync(fs_list(test::tool_call("fs_list", d.path, json::Object{{"path", "file.txt"}, {"depth", 2}})));
    EXPECT_EQ(json::to_string(on_file), R"({"entries":[]})");
    EXPECT_EQ(error_of(fs_list(test::tool_call("fs_list", d.path, json::Object{}))), "missing arg: path");
    // Names that are not UTF-8 are shown with U+FFFD.
    touch(d / "real/bad\xff.txt");
    EXPECT_EQ(strings(*list_one_level(d / "real").get("entries")), (Names{"bad\xEF\xBF\xBD.txt", "inside.txt"}));
}

// ------------------------------------------------------------------ globbing

TEST(GlobMatcher, Cases) {
    struct Case {
        const char* pattern;
        const char* path;
        bool match;
    } cases[] = {
        {"*.rs", "main.rs", true},
        {"*.rs", "src/lib.rs", true},
        {"src/*.rs", "src/lib.rs", true},
        {"src/*.rs", "src/sub/x.rs", false},
        {"src/*.rs", "lib/src/a.rs", false},
        {"  ./src/*.rs ", "src/a.rs", true},
        {"././src/*.rs", "src/a.rs", true},
        {"src\\*.rs", "src/a.rs", true},
        {"src\\*.rs", "x/src/a.rs", true},
        {"SRC/*.rs", "src/a.rs", false},
        {"*.RS", "a.rs", false},
        {"", "any/file.txt", true},
        {"   ", "x", true},
        {"**/**", "a/b", true},
        {"**/x", "x", true},
        {"**/x", "a/b/x", true},
        {"a/**/b", "a/b", true},
        {"a/**/b", "a/x/y/b", true},
        {"a/**", "a/x/y", true},
        {"a/**", "a", false},
        {"a?c", "abc", true},
        {"a?c", "a/c", false},
        {"x/a*c", "x/ab/c", false},
        {"[a-c]x", "bx", true},
        {"[!a-c]x", "bx", false},
        {"[!a-c]x", "dx", true},
        {"*.{rs,toml}", "Cargo.toml", true},
        {"*.{rs,toml}", "a.md", false},
        {"{src,lib}/*.rs", "lib/a.rs", true},
        {"?.txt", "\xC3\xA9.txt", true},
        {"a**b", "axxb", true},
        {"a**b", "ax/xb", false},
    };
    for (auto& c : cases) EXPECT_EQ(glob_matcher(c.pattern).matches(c.path), c.match) << c.pattern << " " << c.path;
    auto fails = [](const char* p) {
        try {
            glob_matcher(p);
        } catch (const Error& e) {
            return e.message();
        }
        return std::string();
    };
    EXPECT_TRUE(fails("[a").starts_with("bad glob **/[a: ")) << fails("[a");
    EXPECT_TRUE(fails("{a,b").starts_with("bad glob **/{a,b: ")) << fails("{a,b");
}

TEST(GlobMatcher, DeepBracesAreRefusedNotRecursedInto) {
    // nested(2, "}") gives "{a,{a,b}}". With an empty close the groups stay open.
    auto nested = [](int depth, const char* close) {
        std::string p;
        for (int i = 0; i < depth; ++i) p += "{a,";
        p += "b";
        for (int i = 0; i < depth; ++i) p += close;
        return p;
    };
    EXPECT_TRUE(glob_matcher(nested(32, "}")).matches("b"));
    // 33 is the first depth refused. The unclosed patterns must report the depth too, which shows
    // that they are refused on the way in, before the missing brace is noticed.
    for (const std::string& bomb : {nested(33, "}"), nested(10000, "}"), nested(200000, ""), std::string(100000, '{')}) {
        try {
            glob_matcher(bomb);
            ADD_FAILURE() << "compiled a bomb of " << bomb.size();
        } catch (const Error& e) {
            // Prints 40 characters at most, as the message repeats a pattern that can be hundreds
            // of thousands of characters long.
            EXPECT_TRUE(e.message().starts_with("bad glob **/{")) << e.message().substr(0, 40);
            EXPECT_TRUE(e.message().ends_with(": alternate groups nested more than 32 deep"));
        }
    }
}

// The path holds just 'a' and '/', so the final "b" can never match. A matcher that tried each way
// of sharing the text among the stars would practically never finish; no time is measured here.
TEST(GlobMatcher, LongPatternsStayLinear) {
    std::string pat, path;
    for (int i = 0; i < 200; ++i) pat += "**/*a*";
    path.assign(4000, 'a');
    for (int i = 0; i < 100; ++i) path[i * 40] = '/';
    EXPECT_FALSE(glob_matcher(pat + "b").matches(path));
}

TEST(FsGlob, FindsNewestFirstWithinTheRules) {
    TempDir d;
    Names files = {"main.rs", "src/lib.rs", "src/sub/x.rs", "lib/src/a.rs", "node_modules/m.rs", ".git/g.rs",
                   "target/t.rs", ".hidden.rs", "ign/i.rs", "Build/b.rs", "b.rs", "a.rs"};
    time_t t = 1700000000;
    for (auto& f : files) {
        touch(d / f);
        set_mtime(d / f, t);
        // Each file is 10 seconds older than the one before, so newest first is the order of the
        // list above.
        t -= 10;
    }
    // Equal times for a.rs and b.rs: the tie is settled by path, although b.rs was created first.
    set_mtime(d / "a.rs", 1600000000);
    set_mtime(d / "b.rs", 1600000000);
    put_file(d / ".gitignore", "ign/\n");
    fs::create_symlink(d / "main.rs", d / "link.rs");
    auto glob = [&](json::Value args) { return run_sync(fs_glob(test::tool_call("fs_glob", d.path, std::move(args)))); };
    auto files_of = [&](json::Value args) { return strings(*glob(std::move(args)).get("files")); };
    EXPECT_EQ(files_of(json::Object{{"pattern", "*.rs"}}),
              (Names{"main.rs", "src/lib.rs", "src/sub/x.rs", "lib/src/a.rs", "Build/b.rs", "a.rs", "b.rs"}));
    EXPECT_EQ(files_of(json::Object{{"pattern", "src/*.rs"}}), (Names{"src/lib.rs"}));
    EXPECT_EQ(files_of(json::Object{{"path", "src"}, {"pattern", "lib.rs"}}), (Names{"src/lib.rs"}));
    EXPECT_EQ(files_of(json::Object{{"path", "src"}, {"pattern", "sub/*.rs"}}), (Names{}));
    EXPECT_EQ(files_of(json::Object{{"path", "src"}, {"pattern", "src/sub/*.rs"}}), (Names{"src/sub/x.rs"}));
    EXPECT_EQ(files_of(json::Object{{"path", "src/lib.rs"}, {"pattern", "*.rs"}}), (Names{"src/lib.rs"}));
    // A max of 0 is raised to 1, and the total still counts all seven matches. A max given as
    // text, below, is ignored and the default applies.
    auto capped = glob(json::Object{{"pattern", "*.rs"}, {"max", 0}});
    EXPECT_EQ(json::to_string(capped), R"({"files":["main.rs"],"total":7,"truncated":true})");
    EXPECT_EQ(strings(*glob(json::Object{{"pattern", "*.rs"}, {"max", "1"}}).get("files")).size(), 7u);
    EXPECT_EQ(error_of(fs_glob(test::tool_call("fs_glob", d.path, json::Object{{"pattern", "[a"}}))).substr(0, 16),
              "bad glob **/[a: ");
    EXPECT_EQ(error_of(fs_glob(test::tool_call("fs_glob", d.path, json::Object{}))), "missing arg: pattern");
}

TEST(FsGlob, LimitCountsEveryMatch) {
    TempDir d;
    for (int i = 0; i < 600; ++i) {
        touch(d / ("f" + std::to_string(i) + ".txt"), "");
        set_mtime(d / ("f" + std::to_string(i) + ".txt"), 1600000000 + i);
    }
    // Without a max the limit is 500. The newest file, f599.txt, must come first, so the cut falls
    // on the oldest ones.
    auto r = glob_files(d.path, d.path, "*.txt", std::nullopt);
    EXPECT_EQ(r.get("files")->as_array().size(), 500u);
    EXPECT_EQ(r.get("files")->as_array()[0].as_string(), "f599.txt");
    EXPECT_EQ(r.get("total")->as_uint(), 600u);
    // 5000 is more than there are files, so all 600 come back and no total is given.
    r = glob_files(d.path, d.path, "*.txt", 5000);
    EXPECT_EQ(r.get("files")->as_array().size(), 600u);
    EXPECT_EQ(r.get("total"), nullptr);
}

TEST(Walker, ManyFoldersKeepTheOneOrder) {
    TempDir d;
    std::vector<std::string> expected;
    for (int a = 0; a < 30; ++a)
        for (int b = 0; b < 20; ++b) touch(d / ("d" + std::to_string(a)) / ("e" + std::to_string(b)) / "f.txt");
    std::vector<std::string> sequential, parallel;
    // The same tree is walked with one thread and with eight; the number of threads must not show
    // in the order.
    for (unsigned threads : {1u, 8u}) {
        WalkConfig cfg;
        cfg.threads = threads;
        Walker w(d.path, cfg);
        WalkEntry e;
        auto& out = threads == 1 ? sequential : parallel;
        while (w.next(e)) out.emplace_back(e.path);
    }
    // The start itself, 30 folders, 600 folders below them and 600 files. Index 0 is the start, 1
    // is d0 and 2 is d0/e0, so index 3 is the first file.
    EXPECT_EQ(sequential.size(), 1u + 30 + 600 + 600);
    EXPECT_EQ(sequential, parallel);
    EXPECT_EQ(to_slash_path(d.path.string(), sequential[3]), "d0/e0/f.txt");
    EXPECT_EQ(to_slash_path(d.path.string(), sequential[4]), "d0/e1");
}

TEST(ToSlashPath, BaseAndOutside) {
    EXPECT_EQ(to_slash_path("/work", "/work/src/a.rs"), "src/a.rs");
    EXPECT_EQ(to_slash_path("/work/", "/work/src/a.rs"), "src/a.rs");
    // Sharing the first letters is not enough: /workx is not below /work, so the path comes back
    // whole.
    EXPECT_EQ(to_slash_path("/work", "/workx/a.rs"), "/workx/a.rs");
    EXPECT_EQ(to_slash_path("/work", "/other/b.txt"), "/other/b.txt");
}

}  // namespace
