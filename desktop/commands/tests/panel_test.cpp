/*
 * Tests the shell panel in two layers. ShellOutput joins the two streams and keeps the last 30000
 * bytes; its streamed answers are compared with fixed values and with a plain reference that sees
 * the whole output at once. Real commands then run through run_panel_shell in a temporary project
 * folder, and their JSON answer or error is compared as text. That folder must be registered
 * before a command runs, which the fixture does before each test and undoes after it.
 */
#include "desktop/commands/panel.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <random>

#include "core/session/project_folders.hpp"
#include "testing/run_async.hpp"
#include "testing/tool_test_util.hpp"
#include "core/tools/find/find.hpp"
#include "protocol/utf8.hpp"

using namespace varnel;
using namespace varnel::desktop;
namespace fs = std::filesystem;
using namespace std::chrono_literals;
using varnel::test::file_bytes;
using varnel::test::TempDir;

namespace {

const std::string kEllipsis = "\xE2\x80\xA6\n";

// The answer straight from the whole streams, as the owner reads it.
std::string whole_answer(std::string_view out, std::string_view err) {
    // Decoding comes before measuring, so the limit counts the decoded bytes: a lone 0xFF is one
    // byte going in and three coming out.
    std::string text = protocol::lossy_utf8(out);
    std::string e = protocol::lossy_utf8(err);
    // Standard error made only of white space, Unicode spaces included, is dropped. Otherwise it
    // starts on a new line, and a newline is added only if the text before it lacks one.
    if (!protocol::trim_unicode_space(e).empty()) {
        if (!text.empty() && text.back() != '\n') text += '\n';
        text += e;
    }
    if (text.size() <= 30000) return text;
    // The cut moves forward past continuation bytes (10xxxxxx) so that it never starts inside a
    // character; the kept text can therefore be a few bytes under 30000.
    size_t start = text.size() - 30000;
    while ((static_cast<uint8_t>(text[start]) & 0xC0) == 0x80) ++start;
    return kEllipsis + text.substr(start);
}

std::string streamed(std::string_view out, std::string_view err, size_t chunk) {
    ShellOutput o;
    for (size_t i = 0; i < out.size(); i += chunk) o.add_stdout(out.substr(i, chunk));
    for (size_t i = 0; i < err.size(); i += chunk) o.add_stderr(err.substr(i, chunk));
    return o.finish();
}

TEST(ShellOutput, JoinsTheStreamsAndKeepsTheEnd) {
    const std::string x40k(40000, 'x');
    // Two-byte characters and one more byte: the cut lands inside a character.
    std::string straddle;
    // This makes 40001 bytes with characters starting at even offsets. The cut at 10001 falls on a
    // second byte and moves to 10002, which leaves 29999 bytes.
    for (int i = 0; i < 20000; ++i) straddle += "\xC3\xA9";
    straddle += "z";
    struct Case {
        std::string out, err, want;
    } cases[] = {
        {"a", "b", "a\nb"},
        {"a\n", "b", "a\nb"},
        {"", "b\n", "b\n"},
        {"a", " \n\t\xE3\x80\x80", "a"},
        {"a", "\xFF", "a\n\xEF\xBF\xBD"},
        {"", "", ""},
        {x40k, "", kEllipsis + std::string(30000, 'x')},
        {"", x40k, kEllipsis + std::string(30000, 'x')},
        {x40k, "err", kEllipsis + std::string(29996, 'x') + "\nerr"},
        {straddle, "", kEllipsis + straddle.substr(straddle.size() - 29999)},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(streamed(c.out, c.err, 1 << 20), c.want) << c.out.substr(0, 20) << " | " << c.err.substr(0, 20);
        // Chunks of one byte split every longer character, so undecoded bytes have to be carried
        // from one call to the next.
        EXPECT_EQ(streamed(c.out, c.err, 1), c.want) << c.out.substr(0, 20) << " | " << c.err.substr(0, 20);
    }
}

// Long outputs are kept as their end while they stream; the answer must be
// the same as from the whole output, whatever the chunks and the bytes.
TEST(ShellOutput, StreamingAnswersAsTheWholeOutputDoes) {
    std::mt19937 rng(29);
    // The first six pieces are the well-formed set. The others are mostly broken, but neighbours
    // can join up: "\xC3" followed by "\x80" is a valid character.
    const std::vector<std::string> pieces{"a", "\n", " ", "\xC3\xA9", "\xE2\x82\xAC", "\xF0\x9F\x98\x80",
                                          "\xFF", "\xE2\x82", "\xC3", "\xE3\x80\x80", "\x80"};
    // Odd rounds use well-formed text only, where decoding does not lengthen anything.
    auto make = [&](size_t approx, bool well_formed) {
        std::string s;
        while (s.size() < approx) s += pieces[rng() % (well_formed ? 6 : pieces.size())];
        return s;
    };
    for (int round = 0; round < 48; ++round) {
        const bool well_formed = round % 2;
        // Two rounds in a row share a size, one with broken bytes and one without. The sizes sit
        // just below, just above and far beyond the limit of 30000.
        std::string out = make(std::vector<size_t>{0, 10, 29990, 30010, 70000, 150000}[round / 2 % 6], well_formed);
        // Every third round has 0 to 4 spaces as its standard error, which must vanish; round 3
        // gives 2991 % 5 = 1.
        std::string err =
            round % 3 == 0 ? std::string(round * 997 % 5, ' ') : make(round * 2311 % 80000, well_formed);
        std::string want = whole_answer(out, err);
        for (size_t chunk : {size_t{1} << 20, size_t{4096}, size_t{7}, size_t{3}})
            ASSERT_EQ(streamed(out, err, chunk), want) << "round " << round << " chunk " << chunk;
    }
}

struct PanelShell : ::testing::Test {
    TempDir tmp;
    std::string folder;
    void SetUp() override {
        fs::create_directories(tmp / "proj");
        fs::create_directory_symlink(tmp / "proj", tmp / "alias");
        // The path is made canonical because pwd is compared with it, and the temporary folder may
        // itself be reached through a link.
        folder = fs::canonical(tmp / "proj").string();
        core::set_folders({folder});
    }
    void TearDown() override { core::set_folders({}); }

    std::string run(const std::string& command, std::chrono::steady_clock::duration deadline = 20s,
                    const std::string& root = "") {
        try {
            return json::to_string(
                varnel::test::run_async(run_panel_shell(root.empty() ? folder : root, command, deadline)));
        } catch (const Error& e) {
            return "ERR " + e.message();
        }
    }
};

TEST_F(PanelShell, RunsRealCommandsInTheFolder) {
    // A shell killed by signal 9 reports 128 + 9 = 137. cat ends at once because the command has
    // no input to wait for. In the last case only the three bytes of the ellipsis are taken from
    // the constant, since JSON writes its newline as an escape.
    struct Case {
        std::string command, want;
    } cases[] = {
        {"printf a; printf b >&2", R"({"code":0,"out":"a\nb"})"},
        {"exit 3", R"({"code":3,"out":""})"},
        {"kill -9 $$", R"({"code":137,"out":""})"},
        {"cat; echo done", R"({"code":0,"out":"done\n"})"},
        {"echo \"$0\" \"$1\"", R"({"code":0,"out":"/bin/sh \n"})"},
        {"head -c 40000 /dev/zero | tr '\\0' x", R"({"code":0,"out":")" + kEllipsis.substr(0, 3) + "\\n" +
                                                     std::string(30000, 'x') + "\"}"},
    };
    for (const auto& c : cases) EXPECT_EQ(run(c.command), c.want) << c.command;

    // The working folder is the canonical one, whatever name the window used.
    EXPECT_EQ(run("pwd", 20s, (tmp / "alias").string()), R"({"code":0,"out":")" + folder + "\\n\"}");
    // The parent of a registered folder is refused even though it exists.
    EXPECT_EQ(run("pwd", 20s, tmp.path.string()), "ERR the folder " + tmp.path.string() +
                                                      " is not one of this computer's project folders (add it in "
                                                      "the app)");
}

// A command that leaves a process holding its output is stopped at the
// deadline with its whole group, and says so instead of answering.
TEST_F(PanelShell, DeadlineStopsTheWholeGroup) {
    // The shell ends at once, but sleep inherits its output and holds it open past the 1-second
    // deadline.
    EXPECT_EQ(run("echo $$ > pgid; sleep 60 & echo started", 1s), "ERR stopped after 2 minutes");
    // $$ is the shell's pid, which is also the group's id when the shell leads its own group, so
    // the next check covers sleep too.
    pid_t pgid = std::stoi(file_bytes(fs::path(folder) / "pgid"));
    EXPECT_EQ(varnel::test::live_group_members(pgid), "");
}

}  // namespace
