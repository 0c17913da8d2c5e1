// The pure parts of the page's interface: the permission check, the list of
// dropped files, and the path group's helpers.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>

#include "desktop/shell/drops.hpp"
#include "desktop/shell/permissions.hpp"
#include "desktop/shell/shell_commands.hpp"

using namespace varnel::desktop::shell;

namespace {

constexpr const char* kAcl = "not allowed by ACL";

TEST(Permissions, TheGrantTableIsSortedUniqueAndCoversTheNineGroups) {
    auto granted = granted_shell_commands();
    EXPECT_TRUE(std::is_sorted(granted.begin(), granted.end()));
    EXPECT_EQ(std::adjacent_find(granted.begin(), granted.end()), granted.end());
    std::map<std::string, int> per_group;
    for (std::string_view name : granted) {
        ASSERT_EQ(name.substr(0, 6), "shell.") << name;
        per_group[std::string(name.substr(6, name.find('.', 6) - 6))]++;
    }
    std::map<std::string, int> expected = {{"app", 8},   {"event", 4}, {"image", 5},  {"menu", 22},   {"path", 8},
                                           {"resource", 1}, {"tray", 12}, {"webview", 4}, {"window", 28}};
    EXPECT_EQ(per_group, expected);
}

TEST(Permissions, TheCheckRoutesEachCallInOrder) {
    using Route = CallVerdict::Route;
    struct Case {
        const char* command;
        const char* window;
        const char* address;
        Route route;
    } cases[] = {
        // Our own page in the window "main".
        {"shell.app.version", "main", "varnel://app/index.html", Route::Shell},
        {"shell.event.listen", "main", "varnel://app", Route::Shell},
        {"shell.event.emit_to", "main", "varnel://app/?x=1", Route::Shell},
        {"shell.path.join", "main", "varnel://app#top", Route::Shell},
        {"shell.window.title", "main", "varnel://app/", Route::Shell},
        {"shell.window.toggle_maximize", "main", "varnel://app/", Route::Shell},
        {"shell.webview.size", "main", "varnel://app/", Route::Shell},
        {"shell.resource.close", "main", "varnel://app/", Route::Shell},
        {"shell.tray.new", "main", "varnel://app/", Route::Shell},  // granted; unserved, so "not found" later
        {"shell.menu.popup", "main", "varnel://app/", Route::Shell},
        {"shell.image.size", "main", "varnel://app/", Route::Shell},
        {"quit_app", "main", "varnel://app/index.html", Route::Application},
        {"no_such_command", "main", "varnel://app/", Route::Application},  // "not found" from the table
        // Not granted: the changes to the window, and the dialog group.
        {"shell.window.close", "main", "varnel://app/", Route::Refused},
        {"shell.window.set_title", "main", "varnel://app/", Route::Refused},
        {"shell.app.exit", "main", "varnel://app/", Route::Refused},
        {"shell.dialog.message", "main", "varnel://app/", Route::Refused},
        {"shell.dialog.open", "main", "varnel://app/", Route::Refused},
        {"shell.dialog.save", "main", "varnel://app/", Route::Refused},
        {"shell.nope.x", "main", "varnel://app/", Route::Refused},
        {"shell.", "main", "varnel://app/", Route::Refused},
        // Another window label: no grants, the application's commands still go.
        {"shell.app.version", "other", "varnel://app/", Route::Refused},
        {"shell.event.listen", "", "varnel://app/", Route::Refused},
        {"quit_app", "other", "varnel://app/", Route::Application},
        // A page that is not ours: everything refused.
        {"shell.app.version", "main", "http://127.0.0.1:8080/", Route::Refused},
        {"quit_app", "main", "http://127.0.0.1:8080/", Route::Refused},
        {"quit_app", "main", "varnel://apple/index.html", Route::Refused},
        {"quit_app", "main", "varnel://app.evil/", Route::Refused},
        {"quit_app", "main", "VARNEL://APP/", Route::Refused},
        {"quit_app", "main", "about:blank", Route::Refused},
        {"quit_app", "main", "", Route::Refused},
        {"quit_app", "main", "file:///varnel://app/", Route::Refused},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.command) + " from " + c.window + " at " + c.address);
        CallVerdict v = check_page_call(c.command, c.window, c.address);
        EXPECT_EQ(v.route, c.route);
        if (c.route == Route::Refused) EXPECT_EQ(v.error, "Command " + std::string(c.command) + " " + kAcl);
        else EXPECT_EQ(v.error, "");
    }
}

TEST(Drops, AUriListGivesItsLocalPathsInOrder) {
    struct Case {
        const char* list;
        std::vector<std::string> paths;
    } cases[] = {
        {"file:///home/u/a.txt\r\nfile:///home/u/b.txt\r\n", {"/home/u/a.txt", "/home/u/b.txt"}},
        {"file:///z\r\nfile:///a\r\nfile:///m", {"/z", "/a", "/m"}},  // the order given, no trailing line end
        {"file:///home/u/with%20space.txt\n", {"/home/u/with space.txt"}},
        {"file:///home/u/raw space.txt\n", {"/home/u/raw space.txt"}},
        {"file:///tmp/%E6%97%A5%E6%9C%AC.txt\r\n", {"/tmp/\xE6\x97\xA5\xE6\x9C\xAC.txt"}},
        {"file:///tmp/100%25/x\r\n", {"/tmp/100%/x"}},
        {"file:///tmp/bad%zzescape%4\r\n", {"/tmp/bad%zzescape%4"}},  // not escapes: kept as written
        {"file:///tmp/nul%00byte\r\nfile:///ok\r\n", {"/ok"}},
        {"file://localhost/etc/hosts\r\n", {"/etc/hosts"}},
        {"FILE:///upper\r\n", {"/upper"}},
        {"file:/single-slash\r\n", {"/single-slash"}},
        {"file://server/share/x\r\n", {}},  // another host
        {"https://example.com/a.txt\r\nsmb://host/x\r\ntrash:///y\r\n", {}},
        {"# a comment\r\nfile:///kept\r\n\r\n  file:///trimmed  \r\n", {"/kept", "/trimmed"}},
        {"file://\r\nfile:relative\r\n", {}},
        {"", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.list);
        EXPECT_EQ(dropped_paths(c.list), c.paths);
    }
}

TEST(PathGroup, PosixHelpers) {
    struct Case {
        const char* in;
        const char* normalized;
        const char* dir;
        const char* base;
        const char* ext;
    } cases[] = {
        {"/a/b/c.txt", "/a/b/c.txt", "/a/b", "c.txt", ".txt"},
        {"a//b/./c/../d/", "a/b/d/", "a//b/./c/..", "d", ""},
        {"/../x", "/x", "/..", "x", ""},
        {"../../x", "../../x", "../..", "x", ""},
        {"", ".", ".", "", ""},
        {"/", "/", "/", "", ""},
        {".bashrc", ".bashrc", ".", ".bashrc", ""},
        {"archive.tar.gz", "archive.tar.gz", ".", "archive.tar.gz", ".gz"},
        {"dir/name.", "dir/name.", "dir", "name.", "."},
        {"x/..", ".", "x", "..", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.in);
        EXPECT_EQ(paths::normalize(c.in), c.normalized);
        EXPECT_EQ(paths::dirname(c.in), c.dir);
        EXPECT_EQ(paths::basename(c.in), c.base);
        EXPECT_EQ(paths::extname(c.in), c.ext);
    }
    EXPECT_EQ(paths::basename("/a/report.pdf", ".pdf"), "report");
    EXPECT_EQ(paths::basename("/a/.pdf", ".pdf"), ".pdf");
    EXPECT_EQ(paths::join({"/a", "", "b/", "../c"}), "/a/c");
    EXPECT_EQ(paths::join({}), ".");
    EXPECT_EQ(paths::resolve({"x", "/abs", "y/"}, "/cwd"), "/abs/y");
    EXPECT_EQ(paths::resolve({"x", "../y"}, "/cwd/sub"), "/cwd/sub/y");
    EXPECT_EQ(paths::resolve({}, "/cwd"), "/cwd");
}

}  // namespace
