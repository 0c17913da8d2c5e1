// Downloads through command-host: the Downloads folder from a temporary
// user-dirs.dirs, free names, the bounds, and showing a finished file.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "desktop/tests/host_harness.hpp"
#include "protocol/base64.hpp"
#include "testing/e2e_harness.hpp"
#include "testing/tool_test_util.hpp"

namespace varnel::test {
namespace {

namespace fs = std::filesystem;
using varnel::test::file_bytes;
using varnel::test::TempDir;
using varnel::test::touch;

// Writes the text as a JSON string with quotes and escapes, so ids, names and paths can be put
// straight into the argument texts below. It also gives the expected form of an answer that is a
// path.
std::string quoted(const std::string& s) { return json::to_string(json::Value(s)); }
std::string begin_args(const std::string& id, const std::string& name) {
    return R"({"id":)" + quoted(id) + R"(,"name":)" + quoted(name) + "}";
}
// Takes raw bytes and encodes them, so the sizes in the tests are sizes before base64.
std::string write_args(const std::string& id, const std::string& bytes) {
    return R"({"id":)" + quoted(id) + R"(,"data":)" + quoted(protocol::base64_encode(bytes)) + "}";
}
std::string end_args(const std::string& id, bool ok) {
    return R"({"id":)" + quoted(id) + R"(,"ok":)" + (ok ? "true" : "false") + "}";
}

std::vector<std::string> names_in(const fs::path& folder) {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(folder)) out.push_back(e.path().filename().string());
    // A directory iterator has no set order, so the names are sorted for comparison. Hidden names
    // are listed too, which is how part files are seen.
    std::sort(out.begin(), out.end());
    return out;
}

struct DownloadsFolder {
    TempDir tmp;
    // Declared after tmp because it is built from tmp.path, and members are initialised in that
    // order. The space in the name checks that paths survive the settings file and, later, the
    // file URI.
    fs::path dl = tmp.path / "Downloads here";
    std::map<std::string, std::string> env() const {
        return {{"XDG_CONFIG_HOME", (tmp.path / "config").string()}, {"HOME", tmp.path.string()}};
    }
    // A desktop of the test's own: its session bus, and only its own
    // applications and settings.
    std::map<std::string, std::string> desktop_env(const std::string& bus) const {
        auto e = env();
        e["DBUS_SESSION_BUS_ADDRESS"] = bus;
        e["XDG_DATA_HOME"] = (tmp.path / "data").string();
        // Nothing creates the two "no-system" folders, so applications and defaults installed on
        // the machine cannot answer in place of the test's own.
        e["XDG_CONFIG_DIRS"] = (tmp.path / "no-system-config").string();
        e["XDG_DATA_DIRS"] = (tmp.path / "no-system-data").string();
        return e;
    }
    DownloadsFolder() {
        touch(tmp.path / "config" / "user-dirs.dirs", "XDG_DOWNLOAD_DIR=\"" + dl.string() + "\"\n");
    }
};

TEST(Downloads, FreeNamesAndBoundsThroughTheCommandTable) {
    DownloadsFolder f;
    touch(f.dl / "report.pdf", "older");
    Host host("command-host", f.env());
    uint64_t id = 0;
    // Each call gets a fresh id and is answered before the next is sent, so the steps below run
    // strictly one after the other.
    auto call = [&](const std::string& cmd, const std::string& args) { return host.call_and_answer(++id, cmd, args); };

    // Two of one name at once: two part files, two final names, none replaced.
    EXPECT_EQ(call("download_begin", begin_args("a", "report.pdf")), "null");
    // Only the last part of "dir/report.pdf" is used, so it competes for the same name as the
    // first download.
    EXPECT_EQ(call("download_begin", begin_args("b", "dir/report.pdf")), "null");
    // Part files get free names among themselves: "a" has the plain one although report.pdf
    // exists. Final names are chosen at the end, so "a" ends as report (1).pdf and "b", whose part
    // file is numbered 1, as report (2).pdf.
    EXPECT_EQ(names_in(f.dl), (std::vector<std::string>{".report (1).pdf.quarnpart", ".report.pdf.quarnpart",
                                                        "report.pdf"}));
    // The answer is the total written so far, not the size of this part: 3, then 3 + 3 = 6.
    EXPECT_EQ(call("download_write", write_args("a", "abc")), "3");
    EXPECT_EQ(call("download_write", write_args("a", "def")), "6");
    // 1048576 bytes is the largest part accepted, and one byte more is refused. The size is
    // checked before the id, so an unknown download with too large a part gets the size error.
    EXPECT_EQ(call("download_write", write_args("b", std::string(1048576, 'b'))), "1048576");
    EXPECT_EQ(call("download_write", write_args("b", std::string(1048577, 'b'))), "error: a part is at most 1 MB");
    EXPECT_EQ(call("download_write", write_args("nobody", std::string(1048577, 'b'))),
              "error: a part is at most 1 MB");
    EXPECT_EQ(call("download_write", write_args("nobody", "x")), "error: this download is not known here");
    // rfind with position 0 tests only the start of the text: npos means the answer is no error, 0
    // means it is one. The accepted part adds the last "abc" of the nine bytes checked below; the
    // refused one adds nothing.
    EXPECT_EQ(call("download_write", R"({"id":"a","data":"YWJj"})").rfind("error: ", 0), std::string::npos);
    EXPECT_EQ(call("download_write", R"({"id":"a","data":"YWJ"})").rfind("error: ", 0), 0u) << "padding required";

    const std::string first = (f.dl / "report (1).pdf").string();
    EXPECT_EQ(call("download_end", end_args("a", true)), quoted(first));
    EXPECT_EQ(file_bytes(first), "abcdefabc");
    EXPECT_EQ(call("download_end", end_args("b", true)), quoted((f.dl / "report (2).pdf").string()));
    // Ending a download forgets its id, so a second end is refused like an unknown one.
    EXPECT_EQ(call("download_end", end_args("b", true)), "error: this download is not known here");
    EXPECT_EQ(file_bytes(f.dl / "report.pdf"), "older");

    // Eight open at most, counted before anything is created.
    for (int i = 0; i < 8; ++i) EXPECT_EQ(call("download_begin", begin_args(std::to_string(i), "n.bin")), "null");
    EXPECT_EQ(call("download_begin", begin_args("9", "ninth.bin")), "error: too many downloads at once");
    EXPECT_FALSE(fs::exists(f.dl / ".ninth.bin.quarnpart"));
    // A cancelled download answers with an empty text instead of a path and frees its place, so
    // "ninth.bin" is accepted next.
    EXPECT_EQ(call("download_end", end_args("0", false)), R"("")");
    EXPECT_EQ(call("download_begin", begin_args("9", "ninth.bin")), "null");
    for (int i = 1; i < 8; ++i) EXPECT_EQ(call("download_end", end_args(std::to_string(i), false)), R"("")");
    EXPECT_EQ(call("download_end", end_args("9", false)), R"("")");
    EXPECT_EQ(names_in(f.dl), (std::vector<std::string>{"report (1).pdf", "report (2).pdf", "report.pdf"}))
        << "a cancelled download leaves nothing";

    // The file lies in the Downloads folder, but the test put it there. What counts is whether
    // this host finished the download, not where the file is.
    EXPECT_EQ(call("download_show", R"({"path":)" + quoted((f.dl / "report.pdf").string()) + "}"),
              "error: this file was not downloaded here");
}

// The file manager asked over a private session bus: a stand-in records what
// it was asked to show. Without one, the folder opens with the desktop's
// default application for folders, a recording one here.
TEST(Downloads, ShowAskTheFileManagerOrOpenTheFolder) {
    DownloadsFolder f;
    // --nofork keeps the daemon as the process started here, and its address arrives as the first
    // line on standard output.
    test::Proc bus({"/usr/bin/dbus-daemon", "--session", "--nofork", "--print-address=1"});
    auto address = bus.next_line(std::chrono::seconds(10));
    ASSERT_TRUE(address);
    const fs::path shown = f.tmp.path / "shown";
    const fs::path opened = f.tmp.path / "opened";
    // Writes its arguments one to a line into a side file and then renames it, so wait_for(),
    // which reads the file as soon as it exists, cannot see it half written.
    touch(f.tmp.path / "record", "#!/bin/sh\nprintf '%s\\n' \"$@\" > '" + opened.string() + ".part' && mv '" +
                                     opened.string() + ".part' '" + opened.string() + "'\n");
    fs::permissions(f.tmp.path / "record", fs::perms::owner_all);
    touch(f.tmp.path / "data" / "applications" / "quarn-files.desktop",
          "[Desktop Entry]\nType=Application\nName=Files\nExec=" + (f.tmp.path / "record").string() +
              " %u\nMimeType=inode/directory;\nNoDisplay=true\n");
    touch(f.tmp.path / "config" / "mimeapps.list", "[Default Applications]\ninode/directory=quarn-files.desktop\n");
    Host host("command-host", f.desktop_env(*address));
    uint64_t id = 0;
    // Begins and ends a download without writing to it, with the name used as id as well. The
    // answer is a JSON string, so it is parsed to get the plain path.
    auto finish = [&](const std::string& name) {
        EXPECT_EQ(host.call_and_answer(++id, "download_begin", begin_args(name, name)), "null");
        return json::parse(host.call_and_answer(++id, "download_end", end_args(name, true))).as_string();
    };
    // Polls for up to 500 times 20 ms, ten seconds, because the command's answer does not show
    // that the other program has written its record yet.
    auto wait_for = [](const fs::path& p) {
        for (int i = 0; i < 500 && !fs::exists(p); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
        return fs::exists(p) ? file_bytes(p) : std::string("<nothing>");
    };

    // None answers: the folder opens.
    const std::string lone = finish("lone file.txt");
    EXPECT_EQ(host.call_and_answer(++id, "download_show", R"({"path":)" + quoted(lone) + "}"), "null");
    EXPECT_EQ(wait_for(opened), f.dl.string() + "\n");

    test::Proc manager({"/usr/bin/python3", "-u", std::string(VARNEL_SOURCE_DIR) + "/desktop/tests/peers/file_manager1.py",
                        shown.string()},
                       {{"DBUS_SESSION_BUS_ADDRESS", *address}});
    ASSERT_TRUE(manager.next_prefix("ready", std::chrono::seconds(10)));
    // A doubled slash still names the downloaded file, so the lookup does not compare paths as
    // plain text; the file manager is given the form with one slash.
    const std::string doubled = f.dl.string() + "//lone file.txt";
    EXPECT_EQ(host.call_and_answer(++id, "download_show", R"({"path":)" + quoted(doubled) + "}"), "null");
    // Only the first space of the folder path is replaced, the one in "Downloads here", so the
    // temporary path itself must not contain any.
    EXPECT_EQ(wait_for(shown), "file://" + f.dl.string().replace(f.dl.string().find(' '), 1, "%20") + "/lone%20file.txt\n");
}

// Neither a file manager on the bus nor a folder handler: an error, not a
// silent null.
TEST(Downloads, ShowWithNothingToShowItAnswersWhy) {
    DownloadsFolder f;
    test::Proc bus({"/usr/bin/dbus-daemon", "--session", "--nofork", "--print-address=1"});
    auto address = bus.next_line(std::chrono::seconds(10));
    ASSERT_TRUE(address);
    // The same closed-off desktop as above, but with no application and no default for folders
    // written into it, and nothing started on the bus to show files.
    Host host("command-host", f.desktop_env(*address));
    uint64_t id = 0;
    EXPECT_EQ(host.call_and_answer(++id, "download_begin", begin_args("a", "a.txt")), "null");
    const std::string path = json::parse(host.call_and_answer(++id, "download_end", end_args("a", true))).as_string();
    EXPECT_EQ(host.call_and_answer(++id, "download_show", R"({"path":)" + quoted(path) + "}"),
              "error: no file manager to show " + path);
}

}  // namespace
}  // namespace varnel::test
