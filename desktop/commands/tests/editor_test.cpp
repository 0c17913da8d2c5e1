#include "desktop/commands/editor.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "core/session/project_folders.hpp"
#include "testing/tool_test_util.hpp"

using namespace varnel;
using namespace varnel::desktop;
namespace fs = std::filesystem;
using varnel::test::file_bytes;
using varnel::test::TempDir;
using varnel::test::touch;

namespace {

void script(const fs::path& p, const std::string& body, fs::perms mode = fs::perms::owner_all) {
    touch(p, "#!/bin/sh\n" + body);
    fs::permissions(p, mode);
}

// What a stand-in wrote, once it has written it (it runs detached from us).
std::string wait_for(const fs::path& p) {
    for (int i = 0; i < 500 && !fs::exists(p); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    return fs::exists(p) ? file_bytes(p) : "(nothing recorded)";
}

// Our children that exited and were never reaped.
std::vector<pid_t> zombie_children() {
    std::vector<pid_t> out;
    for (const auto& e : fs::directory_iterator("/proc")) {
        // A process can end between the listing and this open, and some entries of /proc are not
        // processes; both are skipped.
        std::ifstream f(e.path() / "stat");
        std::string line;
        if (!f || !std::getline(f, line)) continue;
        // The second field is the program's name in parentheses and may itself hold spaces or
        // parentheses, so parsing starts after the last ")". In "12 (a) b) Z 7" that gives state Z
        // and parent 7.
        auto close = line.rfind(')');
        if (close == std::string::npos) continue;
        char state = 0;
        long ppid = 0;
        if (std::sscanf(line.c_str() + close + 2, "%c %ld", &state, &ppid) == 2 && state == 'Z' && ppid == ::getpid())
            out.push_back(std::stoi(e.path().filename().string()));
    }
    return out;
}

// The member's initializer runs before the constructor's body, so the old PATH is saved before it
// is replaced; the destructor puts it back even when an assertion leaves the test early.
struct ScopedPath {
    std::string saved = ::getenv("PATH");
    explicit ScopedPath(const std::string& path) { ::setenv("PATH", path.c_str(), 1); }
    ~ScopedPath() { ::setenv("PATH", saved.c_str(), 1); }
};

// A project whose folder name needs escaping, reached through a link whose
// name does too; a recording handler for editor links and text files that
// the desktop's default-application lookup finds through the XDG folders; and
// stand-in IDE launchers.
struct EditorLinks : ::testing::Test {
    static inline TempDir* tmp;
    static inline std::string root;  // as the window passes it
    static inline fs::path log;

    static void SetUpTestSuite() {
        tmp = new TempDir;
        const fs::path project = tmp->path / "My Project#2";
        // This name occurs once, so "100%.rs" alone is enough to find it in src, while main.rs
        // exists in both a and b and must be refused as ambiguous.
        touch(project / "src" / "100%.rs");
        touch(project / "notes.txt");
        touch(project / "a" / "main.rs");
        touch(project / "b" / "main.rs");
        fs::create_directory_symlink(project, tmp->path / "Our Site");
        root = (tmp->path / "Our Site").string();
        log = tmp->path / "opened";

        const fs::path data = tmp->path / "data", config = tmp->path / "config";
        script(tmp->path / "record", "printf '%s\\n' \"$@\" > '" + log.string() + ".part' && mv '" + log.string() +
                                         ".part' '" + log.string() + "'\n");
        touch(data / "applications" / "quarn-recorder.desktop",
              "[Desktop Entry]\nType=Application\nName=Recorder\nExec=" + (tmp->path / "record").string() +
                  " %u\nMimeType=x-scheme-handler/vscode;x-scheme-handler/cursor;text/plain;\nNoDisplay=true\n");
        touch(config / "mimeapps.list", "[Default Applications]\nx-scheme-handler/vscode=quarn-recorder.desktop\n"
                                        "x-scheme-handler/cursor=quarn-recorder.desktop\n"
                                        "text/plain=quarn-recorder.desktop\n");
        // Read once, on the desktop library's first use: set before any.
        ::setenv("XDG_DATA_HOME", data.c_str(), 1);
        ::setenv("XDG_CONFIG_HOME", config.c_str(), 1);
        ::setenv("XDG_CONFIG_DIRS", (tmp->path / "no-system-config").c_str(), 1);
        ::unsetenv("XDG_CURRENT_DESKTOP");

        const fs::path bin = tmp->path / "bin";
        // Prints its own name, its arguments and, if field 6 of its stat line (the session) equals
        // its pid, "own session". If it does not lead a session, the braces end with a failure,
        // the rename is skipped and the waiting test reads "(nothing recorded)".
        const std::string launcher = "{ basename \"$0\"; printf '%s\\n' \"$@\"; "
                                     "[ \"$(cut -d' ' -f6 /proc/$$/stat)\" = $$ ] && echo 'own session'; } > '" +
                                     log.string() + ".part' && mv '" + log.string() + ".part' '" + log.string() + "'\n";
        // The jetbrains cases expect "idea", so neither this file without an execute bit nor
        // pycharm may be what ends up running.
        script(bin / "rider", launcher, fs::perms::owner_read | fs::perms::owner_write);  // cannot start
        script(bin / "idea", launcher);
        script(bin / "pycharm", launcher);
    }
    static void TearDownTestSuite() { delete tmp; }

    void SetUp() override {
        // The folder is registered under its real name while root goes through the link, so the
        // two must be matched as the same folder; the expected links still carry the link's name.
        core::set_folders({(tmp->path / "My Project#2").string()});
        fs::remove(log);
    }
    void TearDown() override { core::set_folders({}); }

    static std::string open(const std::string& editor, const std::string& rel, std::optional<uint32_t> line) {
        try {
            open_in_editor(editor, root, rel, line);
            return wait_for(log);
        } catch (const Error& e) {
            return "ERR " + e.message();
        }
    }
};

TEST_F(EditorLinks, OpensTheOneFileFoundInTheChosenEditor) {
    const std::string t = tmp->path.string();
    struct Case {
        std::string editor, rel;
        std::optional<uint32_t> line;
        std::string want;
    } cases[] = {
        {"vscode", "src/100%.rs", 12, "vscode://file" + t + "/Our%20Site/src/100%25.rs:12\n"},
        {"cursor", "100%.rs", std::nullopt, "cursor://file" + t + "/Our%20Site/src/100%25.rs\n"},
        // Any other name, whatever its case, opens the file with its type's application
        // (which the desktop hands the local path).
        {"VSCode", "notes.txt", 3, root + "/notes.txt\n"},
        {"jetbrains", "100%.rs", std::nullopt, "idea\n--line\n1\n" + root + "/src/100%.rs\nown session\n"},
        {"jetbrains", "notes.txt", 40, "idea\n--line\n40\n" + root + "/notes.txt\nown session\n"},
        {"vscode", "main.rs", 1, "ERR main.rs is in several places: a/main.rs, b/main.rs"},
        {"vscode", "nope.rs", 1, "ERR no file nope.rs in " + root + " (not in any subfolder either)"},
        {"vscode", "../x", 1, "ERR not a path inside the folder"},
    };
    ScopedPath path((tmp->path / "bin").string() + ":/usr/bin:/bin");
    for (const auto& c : cases) {
        EXPECT_EQ(open(c.editor, c.rel, c.line), c.want) << c.editor << " " << c.rel;
        // A log left here would satisfy the next wait at once with this case's answer.
        fs::remove(log);
    }
    EXPECT_EQ(zombie_children(), std::vector<pid_t>{});
}

TEST_F(EditorLinks, SaysWhenNothingCanOpenIt) {
    {
        ScopedPath path((tmp->path / "no-bin").string());
        EXPECT_EQ(open("jetbrains", "notes.txt", std::nullopt),
                  "ERR no JetBrains IDE found; install its command-line launcher (Tools > Create Command-line "
                  "Launcher)");
    }
    // No handler for this scheme: the desktop's own message.
    std::string got = open("windsurf", "notes.txt", std::nullopt);
    // The wording belongs to the desktop library, so only the prefix and some text after it are
    // required.
    EXPECT_TRUE(got.starts_with("ERR ") && got.size() > 4) << got;
    EXPECT_FALSE(fs::exists(log));
}

// Space, #, % and ? are escaped. Slashes stay as separators, and UTF-8 bytes, tabs and &+=: pass
// unchanged.
TEST(EditorPath, EscapesWhatALinkCannotCarry) {
    EXPECT_EQ(escape_editor_path("home/u/My Project#2/100%?.rs"), "home/u/My%20Project%232/100%25%3F.rs");
    EXPECT_EQ(escape_editor_path("\xC3\xA9t\xC3\xA9\t&+=:"), "\xC3\xA9t\xC3\xA9\t&+=:");
}

}  // namespace
