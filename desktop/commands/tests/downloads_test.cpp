/*
 * Checks how a download gets its name on disk: the name is cleaned, then numbered until it is
 * free, and the finished part file ends up under it. Two functions that map names to names are
 * tested from tables. Whole downloads then run from begin to end, each with its own AppState,
 * whose naming calls are swapped before the download begins so that chosen errno values force each
 * way of taking a free name. XDG_CONFIG_HOME belongs to the whole process, so it is unset at the
 * end.
 */
#include "desktop/commands/downloads.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cerrno>
#include <filesystem>
#include <string>

#include "protocol/base64.hpp"
#include "protocol/error.hpp"
#include "testing/tool_test_util.hpp"

using namespace varnel;
using namespace varnel::desktop;
namespace fs = std::filesystem;
using varnel::test::file_bytes;
using varnel::test::TempDir;
using varnel::test::touch;

namespace {

TEST(DownloadNames, CleanedThenNumbered) {
    // Cleaned names are cut to 150 bytes. Here 196 n's and ".txt" keep the extension, which leaves
    // 146 n's; an 11-letter extension also survives (138 + 1 + 11), but a 12-letter one is lost
    // with the tail.
    const std::string long_stem(196, 'n');
    const std::string twelve_ext(12, 'e');
    struct Case {
        std::string in, want;
    } cases[] = {
        {"a/b\\c.txt", "c.txt"},
        {"  ..report.pdf. ", "report.pdf"},
        {"x<y>:z.txt", "x_y__z.txt"},
        {"...", "file"},
        {"", "file"},
        {"dir/", "file"},
        {"con.txt", "file-con.txt"},
        {"LPT1", "file-LPT1"},
        {"COM10.txt", "COM10.txt"},
        {"console.txt", "console.txt"},
        {"report.pdf\n", "report.pdf_"},
        {"a|b?c*d\"e\xC2\x85" "f", "a_b_c_d_e_f"},
        {long_stem + ".txt", std::string(146, 'n') + ".txt"},
        {std::string(187, 'n') + "." + twelve_ext, std::string(150, 'n')},
        {std::string(160, 'n') + "." + std::string(11, 'e'),
         std::string(138, 'n') + "." + std::string(11, 'e')},
        {std::string(200, 'x') + "\xC3\xA9", std::string(150, 'x')},
    };
    for (const auto& c : cases) EXPECT_EQ(clean_download_name(c.in), c.want) << c.in;

    // Numbering draws its own line: 12 letters after the last dot still count as an extension and
    // stay behind the number, 13 do not. A leading dot starts no extension, and number 0 leaves
    // the name alone.
    struct Numbered {
        std::string name;
        uint64_t n;
        std::string want;
    } numbered[] = {
        {"report.pdf", 0, "report.pdf"},
        {"report.pdf", 1, "report (1).pdf"},
        {"archive.tar.gz", 1, "archive.tar (1).gz"},
        {"README", 2, "README (2)"},
        {".hidden", 1, ".hidden (1)"},
        {"a." + std::string(13, 'e'), 1, "a." + std::string(13, 'e') + " (1)"},
        {"a." + std::string(12, 'e'), 3, "a (3)." + std::string(12, 'e')},
    };
    for (const auto& c : numbered) EXPECT_EQ(free_download_name(c.name, c.n), c.want) << c.name;
}

// The fallbacks for file systems without renameat2's no-replace flag or
// without hard links (exFAT, many FUSE file systems): the same free names,
// nothing replaced, nothing left behind.
TEST(DownloadNames, FinalNamesWithoutRenameOrLinks) {
    TempDir tmp;
    touch(tmp / "config" / "user-dirs.dirs", "XDG_DOWNLOAD_DIR=\"" + (tmp / "dl").string() + "\"\n");
    ::setenv("XDG_CONFIG_HOME", (tmp / "config").c_str(), 1);
    touch(tmp / "dl" / "report.pdf", "older");

    // Each lambda fails as the system call would, setting errno and returning -1. The first case
    // keeps the real link call; the second refuses both, which leaves only copying.
    struct Case {
        const char* what;
        NamingCalls calls;
    } cases[] = {
        {"link", {[](const char*, const char*) { return errno = EINVAL, -1; }, system_naming_calls().link}},
        {"copy",
         {[](const char*, const char*) { return errno = ENOSYS, -1; },
          [](const char*, const char*) { return errno = EPERM, -1; }}},
    };
    // report.pdf is taken and each round's file stays, so the first round must get "report
    // (1).pdf" and the second "report (2).pdf".
    int round = 0;
    for (const auto& c : cases) {
        AppState state;
        state.downloads->naming = c.calls;
        download_begin(state, "d", "report.pdf");
        EXPECT_EQ(download_write(state, "d", protocol::base64_encode(c.what)), std::string(c.what).size());
        const std::string want = (tmp / "dl" / ("report (" + std::to_string(++round) + ").pdf")).string();
        EXPECT_EQ(download_end(state, "d", true), want) << c.what;
        EXPECT_EQ(file_bytes(want), c.what);
    }
    EXPECT_EQ(file_bytes(tmp / "dl" / "report.pdf"), "older");
    EXPECT_EQ(std::distance(fs::directory_iterator(tmp / "dl"), fs::directory_iterator()), 3)
        << "no part file is left";

    // Any other failure deletes the part file and says why.
    AppState state;
    state.downloads->naming.rename_noreplace = [](const char*, const char*) { return errno = EIO, -1; };
    download_begin(state, "e", "broken.bin");
    // The inner catch checks the message and throws again, so that EXPECT_THROW still sees the
    // type.
    EXPECT_THROW(
        {
            try {
                download_end(state, "e", true);
            } catch (const Error& e) {
                EXPECT_EQ(e.message(), "Input/output error (os error 5)");
                throw;
            }
        },
        Error);
    EXPECT_FALSE(fs::exists(tmp / "dl" / ".broken.bin.quarnpart"));
    ::unsetenv("XDG_CONFIG_HOME");
}

}  // namespace
