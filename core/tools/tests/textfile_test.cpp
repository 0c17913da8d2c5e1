/*
 * Checks the text codec and the file reader and writer built on it: which encoding bytes are taken
 * for, the exact refusal texts, re-encoding, and what a write does to modes, links and files in
 * use. Decoding in memory is pinned down by literal cases first, then serves as the reference for
 * the streaming path, so the chunk test proves agreement and not correctness. GBK is compared with
 * a data file of recorded answers instead. The write tests use real files in a temporary folder
 * and rely on Linux behaviour such as ETXTBSY and the file-size limit.
 */
#include "core/tools/textfile.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <thread>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "testing/tool_test_util.hpp"

using namespace varnel;
using namespace varnel::core;
namespace fs = std::filesystem;

namespace {

// Gives an empty string when decoding succeeds, so a case that unexpectedly decodes shows up as a
// mismatch with its expected message.
std::string decode_error(std::string_view bytes) {
    try {
        decode_text(bytes);
    } catch (const Error& e) {
        return e.message();
    }
    return "";
}

// A second copy of the message in textfile.cpp, compared in full; a change of wording has to be
// made in both places.
const std::string kNotText = "not a text file (not UTF-8, GBK or Windows-1252); use read_bytes for binary files";

// Separate from the encoder in the library, so that the oracle's code points are not converted by
// code under test. For example 4E2D gives E4 B8 AD: 4 goes into the lead byte, then 38 and 2D into
// the two trailing bytes. Surrogates and values above 10FFFF are not checked for.
std::string utf8_of(unsigned v) {
    std::string s;
    if (v < 0x80) {
        s += char(v);
    } else if (v < 0x800) {
        s += {char(0xC0 | v >> 6), char(0x80 | (v & 0x3F))};
    } else if (v < 0x10000) {
        s += {char(0xE0 | v >> 12), char(0x80 | (v >> 6 & 0x3F)), char(0x80 | (v & 0x3F))};
    } else {
        s += {char(0xF0 | v >> 18), char(0x80 | (v >> 12 & 0x3F)), char(0x80 | (v >> 6 & 0x3F)), char(0x80 | (v & 0x3F))};
    }
    return s;
}

std::string repeat(std::string_view s, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += s;
    return out;
}

// The repeat counts sit on the threshold of the GBK guess. Ten D6 D0 pairs outweigh one stray 80
// (10 >= 10) but not two (10 < 20), so the latter case comes back as Windows-1252. The four-byte
// sequence 81 30 81 30 counts as two strays and therefore needs twenty pairs.
TEST(DecodeText, KindsAndRoundTrips) {
    const std::string zhong_wen = "\xE4\xB8\xAD\xE6\x96\x87";  // 中文
    struct Case {
        std::string bytes;
        std::string text;
        TextKind kind;
        std::string reencoded = {};  // when not the same bytes
    } cases[] = {
        {"", "", TextKind::Utf8},
        {"\xEF\xBB\xBF", "", TextKind::Utf8Bom},
        {"\xFF\xFE", "", TextKind::Utf16Le},
        {"\xFE\xFF", "", TextKind::Utf16Be},
        {std::string("A\0B", 3), std::string("A\0B", 3), TextKind::Utf8},
        {"a\r\nb\x01\x1B", "a\r\nb\x01\x1B", TextKind::Utf8},  // controls are fine in UTF-8
        {"\xEF\xBB\xBFh\xC3\xA9", "h\xC3\xA9", TextKind::Utf8Bom},
        {std::string("\xFF\xFE" "A\0\x3D\xD8\x00\xDE", 8), "A\xF0\x9F\x98\x80", TextKind::Utf16Le},
        {std::string("\xFE\xFF\0A\xD8\x3D\xDE\x00", 8), "A\xF0\x9F\x98\x80", TextKind::Utf16Be},
        {"\xD6\xD0\xCE\xC4", zhong_wen, TextKind::Gbk},
        {"\xE9t\xE9", "\xC3\xA9t\xC3\xA9", TextKind::Windows1252},
        {repeat("\xD6\xD0", 10) + "\x80", repeat("\xE4\xB8\xAD", 10) + "\xE2\x82\xAC", TextKind::Gbk},
        {repeat("\xD6\xD0", 10) + "\x80\x80", repeat("\xC3\x96\xC3\x90", 10) + "\xE2\x82\xAC\xE2\x82\xAC",
         TextKind::Windows1252},
        // The web's windows-1252: the five undefined bytes are control characters.
        {"\x80\x81\x8D\x8F\x90\x9D\t", "\xE2\x82\xAC\xC2\x81\xC2\x8D\xC2\x8F\xC2\x90\xC2\x9D\t", TextKind::Windows1252},
        // The web's gbk decodes four-byte sequences too, but its encoder has no
        // four-byte forms: that character turns the file into UTF-8 with a mark.
        {repeat("\xD6\xD0", 20) + "\x81\x30\x81\x30", repeat("\xE4\xB8\xAD", 20) + "\xC2\x80", TextKind::Gbk,
         "\xEF\xBB\xBF" + repeat("\xE4\xB8\xAD", 20) + "\xC2\x80"},
        // Pairs whose decoding fails fall back to windows-1252.
        {repeat("\xD6\xD0", 10) + "\xA1", repeat("\xC3\x96\xC3\x90", 10) + "\xC2\xA1", TextKind::Windows1252},
        // Overlong and surrogate forms are not UTF-8.
        {"\xC0\x80", "\xC3\x80\xE2\x82\xAC", TextKind::Windows1252},
        {"\xED\xA0\x80", "\xC3\xAD\xC2\xA0\xE2\x82\xAC", TextKind::Windows1252},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.bytes));
        DecodedText d = decode_text(c.bytes);
        EXPECT_EQ(d.text, c.text);
        EXPECT_EQ(d.kind, c.kind);
        // The mark is not part of `text`, so getting it back shows that the kind alone carries
        // enough to restore it.
        EXPECT_EQ(encode_text(d.text, d.kind), c.reencoded.empty() ? c.bytes : c.reencoded);
    }
}

// The five-byte UTF-16 case has both a lone surrogate and an odd length, and fixes which of the
// two is reported. After a UTF-8 mark a bad byte is final, with no other encoding tried. The last
// three fail as UTF-8 and then hold a control byte (1B, 00, 0B), which rules out the remaining
// encodings.
TEST(DecodeText, Refusals) {
    struct Case {
        std::string bytes;
        std::string error;
    } cases[] = {
        {"\xFF\xFE\x41", "not a text file (odd-length UTF-16)"},
        {std::string("\xFF\xFE\x00\xD8", 4), "not a text file (invalid UTF-16)"},
        {std::string("\xFE\xFF\xDC\x00\x00\x41", 6), "not a text file (invalid UTF-16)"},
        {std::string("\xFF\xFE\x00\xD8\x41", 5), "not a text file (odd-length UTF-16)"},
        {"\xEF\xBB\xBF\xE9", "not a text file (invalid UTF-8)"},
        {"A\x1B\xC3", kNotText},
        {std::string("\xE9\0", 2), kNotText},
        {"\xE9\x0B", kNotText},
    };
    for (const auto& c : cases) EXPECT_EQ(decode_error(c.bytes), c.error) << ::testing::PrintToString(c.bytes);
}

TEST(EncodeText, FallsBackToUtf8WithMarkRatherThanLoseACharacter) {
    EXPECT_EQ(encode_text("\xE2\x82\xAC", TextKind::Windows1252), "\x80");
    EXPECT_EQ(encode_text("\xE2\x82\xAC", TextKind::Gbk), "\x80");
    // The `a` has already been converted when the next character fails; the fallback must start
    // afresh and hold it once.
    EXPECT_EQ(encode_text("a\xE4\xB8\xAD", TextKind::Windows1252), "\xEF\xBB\xBF" "a\xE4\xB8\xAD");
    EXPECT_EQ(encode_text("\xF0\x9F\x98\x80", TextKind::Gbk), "\xEF\xBB\xBF\xF0\x9F\x98\x80");
    EXPECT_EQ(encode_text("A", TextKind::Utf16Be), std::string("\xFE\xFF\0A", 4));
    // A value outside the enum takes the default branch and returns the text unchanged.
    EXPECT_EQ(encode_text("A", static_cast<TextKind>(9)), "A");
    EXPECT_EQ(encode_text("h\xC3\xA9", TextKind::Utf8), "h\xC3\xA9");
}

// Every two-byte sequence against the answers Chromium's TextDecoder gave;
// each pair that decodes encodes back to itself unless an earlier pair holds
// the same character.
TEST(Gbk, EveryTwoByteSequenceMatchesTheOracle) {
    // Each data line holds a lead byte in hex and then 256 tokens, one for each trail byte. A
    // token is `-` where decoding fails, otherwise hex code points joined by `+`.
    std::ifstream f(VARNEL_SOURCE_DIR "/core/tools/tests/data/gbk_pairs_oracle.txt");
    ASSERT_TRUE(f) << "oracle file";
    std::map<std::string, std::string> first_pair_of;  // text -> first pair decoding to it
    std::string line;
    int leads = 0, mismatches = 0, decoded = 0;
    while (std::getline(f, line)) {
        if (line.empty() || line[0] == '#') continue;
        std::istringstream in(line);
        std::string lead_hex, tok;
        in >> lead_hex;
        unsigned lead = std::stoul(lead_hex, nullptr, 16);
        for (unsigned trail = 0; trail < 256; ++trail) {
            ASSERT_TRUE(in >> tok);
            std::optional<std::string> expect;
            if (tok != "-") {
                expect.emplace();
                std::istringstream cps(tok);
                std::string cp;
                while (std::getline(cps, cp, '+')) expect->append(utf8_of(std::stoul(cp, nullptr, 16)));
            }
            std::string pair{char(lead), char(trail)};
            auto got = decode_gbk(pair);
            // One counter serves both directions, and the first nine mismatches are printed; later
            // ones are counted without flooding the log.
            if (got != expect && ++mismatches < 10) ADD_FAILURE() << std::hex << lead << " " << trail << " " << tok;
            // emplace succeeds for the first pair that gives a text, so later duplicates are
            // decoded but not encoded back. This agrees with the encoder, which picks the lowest
            // pointer, as long as the file lists its lead bytes in rising order.
            if (got && got->size() > 1 && first_pair_of.emplace(*got, pair).second) {
                ++decoded;
                std::string back = encode_text(*got, TextKind::Gbk);
                // U+E5E5 is never encoded; the euro sign is the single byte 80.
                bool excluded = *got == "\xEE\x97\xA5" || *got == "\xE2\x82\xAC";
                if (!excluded && back != pair && ++mismatches < 10)
                    ADD_FAILURE() << "encode " << std::hex << lead << " " << trail;
            }
        }
        ++leads;
    }
    // 81 to FE are 126 values, the lead bytes that gbk_pass accepts.
    EXPECT_EQ(leads, 126);
    // Keeps the test from passing when hardly any pair went through the encoding check.
    EXPECT_GT(decoded, 20000);
    EXPECT_EQ(mismatches, 0);
}

// Gathers streamed text. A restart has to drop what came before, because it was decoded under a
// guess that has since failed.
class Collect : public TextSink {
public:
    std::string text;
    int restarts = 0;
    void restart() override {
        text.clear();
        ++restarts;
    }
    void append(std::string_view s) override { text.append(s); }
};

// Files read in 1 MiB chunks decode exactly as the same bytes in memory,
// whatever sequence straddles a chunk's end.
TEST(DecodeFile, StreamingMatchesWholeDecodingAcrossChunkEnds) {
    test::TempDir tmp;
    // Has to equal FileSource::kChunk. With another size the test would still pass, but the
    // sequences below would no longer meet a chunk's end.
    const size_t chunk = 1 << 20;
    // In `utf8`, E4 is the last byte of the first chunk and B8 AD open the second. In `gbk`, the
    // leading x shifts the pairs by one, so that a D6 and its D0 are parted. In `w1252`, nearly a
    // full chunk has reached the sink before UTF-8 fails, so the result is right only if the
    // restart cleared it.
    struct Case {
        std::string name, bytes;
    } cases[] = {
        {"utf8", std::string(chunk - 1, 'a') + "\xE4\xB8\xAD" + std::string(chunk - 2, 'b') + "\xF0\x9F\x98\x80z"},
        {"utf8-bad-at-end", std::string(chunk - 1, 'a') + "\xE4\xB8" + "\xE9"},
        {"utf8-bom", "\xEF\xBB\xBF" + std::string(chunk - 4, 'a') + "\xC3\xA9"},
        {"utf16", "\xFF\xFE" + repeat(std::string("a\0", 2), (chunk - 3) / 2) + "x" + std::string("\x3D\xD8\x00\xDE", 4)},
        {"utf16-odd", "\xFF\xFE" + std::string(chunk, 'a') + "b"},
        {"gbk", "x" + repeat("\xD6\xD0", chunk / 2) + "\x81\x30\x81\x30" + repeat("\xCE\xC4", 3)},
        {"gbk-four-straddling", std::string(chunk - 2, 'x') + "\x81\x30\x81\x30" + repeat("\xCE\xC4", 3)},
        {"w1252", std::string(chunk - 1, 'a') + "\xE9t\xE9"},
        {"binary", std::string(chunk + 5, 'a') + "\xE9" + std::string(1, '\0')},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::path p = tmp / c.name;
        test::put_file(p, c.bytes);
        // An empty message stands for success, so one comparison covers both the outcome and the
        // wording.
        std::string want_err, got_err;
        DecodedText want;
        try {
            want = decode_text(c.bytes);
        } catch (const Error& e) {
            want_err = e.message();
        }
        Collect sink;
        TextKind kind{};
        try {
            kind = decode_file_streaming(p, sink);
        } catch (const Error& e) {
            got_err = e.message();
        }
        EXPECT_EQ(got_err, want_err);
        if (want_err.empty()) {
            EXPECT_EQ(kind, want.kind);
            // Compared as a bool, since a failing EXPECT_EQ would print megabytes of text.
            EXPECT_TRUE(sink.text == want.text);
            // read_text_file takes another route, loading the whole file and going through
            // decode_owned_text, so it is held to the same answer.
            auto whole = test::run_sync(read_text_file(p));
            EXPECT_EQ(whole.kind, want.kind);
            EXPECT_TRUE(whole.text == want.text);
        }
    }
}

TEST(ReadTextFile, SystemTexts) {
    test::TempDir tmp;
    EXPECT_EQ(test::error_of(read_text_file(tmp / "missing")), "No such file or directory");
    EXPECT_EQ(test::error_of(read_text_file(tmp.path)), "Is a directory");
    // Nobody writes to this FIFO, so a plain blocking open for reading would hang the test instead
    // of failing.
    ASSERT_EQ(::mkfifo((tmp / "fifo").c_str(), 0600), 0);
    EXPECT_EQ(test::error_of(read_text_file(tmp / "fifo")), "not a regular file");
}

TEST(WriteTextFile, ReplacesContentKeepingModeAndLinks) {
    test::TempDir tmp;
    fs::path f = tmp / "f.txt";
    // Longer than the new text, so that a leftover tail of old bytes would show.
    test::put_file(f, "old content that is longer");
    ::chmod(f.c_str(), 0640);
    test::run_sync(write_text_file(f, "new"));
    EXPECT_EQ(test::file_bytes(f), "new");
    EXPECT_EQ(fs::status(f).permissions(), fs::perms(0640));

    // A link stays a link; its target gets the bytes.
    fs::create_symlink("f.txt", tmp / "link");
    test::run_sync(write_text_file(tmp / "link", "via link"));
    EXPECT_TRUE(fs::is_symlink(tmp / "link"));
    EXPECT_EQ(test::file_bytes(f), "via link");

    // A hard-linked file stays one file.
    fs::create_hard_link(f, tmp / "hard");
    // With a link count of two the write goes in place; reading through the first name shows that
    // both still lead to the same file.
    test::run_sync(write_text_file(tmp / "hard", "both names"));
    EXPECT_EQ(test::file_bytes(f), "both names");

    // No temporary file is left behind.
    int entries = 0;
    // A dot file adds 100 instead of 1, so a leftover of that kind cannot be mistaken for one of
    // the three expected names: f.txt, link and hard.
    for (auto& e : fs::directory_iterator(tmp.path)) entries += !e.path().filename().string().starts_with(".") ? 1 : 100;
    EXPECT_EQ(entries, 3);

    EXPECT_EQ(test::error_of(write_text_file(tmp / "no" / "such" / "x.txt", "x")), "No such file or directory");
    EXPECT_EQ(test::error_of(write_text_file(tmp.path, "x")), "Is a directory");
}

// A write that fails part way (here: over the file-size limit) leaves the
// file as it was, hard-linked or not.
TEST(WriteTextFile, FailedWriteLeavesTheOldContentWhole) {
    test::TempDir tmp;
    fs::path f = tmp / "f.txt", g = tmp / "g.txt";
    const std::string old(3000, 'o');
    test::put_file(f, old);
    test::put_file(g, old);
    // The second name sends g through the in-place overwrite, while f is replaced as a whole; both
    // ways have to survive the failure.
    fs::create_hard_link(g, tmp / "g2.txt");
    // By default this signal ends the process; ignored, the oversized write fails with EFBIG
    // instead.
    signal(SIGXFSZ, SIG_IGN);
    struct rlimit saved;
    getrlimit(RLIMIT_FSIZE, &saved);
    struct rlimit small = saved;
    // 4096 lies between the 3000 old bytes and the 10000 new ones. Only the soft limit is lowered,
    // so an unprivileged process may raise it again.
    small.rlim_cur = 4096;
    setrlimit(RLIMIT_FSIZE, &small);
    std::string err_f = test::error_of(write_text_file(f, std::string(10000, 'n')));
    std::string err_g = test::error_of(write_text_file(g, std::string(10000, 'n')));
    // The limit holds for the whole process, so it is lifted before the expectations, whose own
    // output may go to a file.
    setrlimit(RLIMIT_FSIZE, &saved);
    EXPECT_EQ(err_f, "File too large");
    EXPECT_EQ(err_g, "File too large");
    EXPECT_TRUE(test::file_bytes(f) == old);
    EXPECT_TRUE(test::file_bytes(g) == old);
    int entries = 0;
    for (auto& e : fs::directory_iterator(tmp.path)) (void)e, ++entries;
    EXPECT_EQ(entries, 3);
}

// A running program's file cannot be written while it runs (ETXTBSY).
pid_t run_copy_of_sleep(const fs::path& copy, const char* seconds) {
    // A copy is run, so the system's own program is not the one written to. The second call
    // overwrites the first copy, which works once the earlier process is gone.
    fs::copy_file("/bin/sleep", copy, fs::copy_options::overwrite_existing);
    pid_t pid;
    std::string prog = copy.string();
    char* argv[] = {prog.data(), const_cast<char*>(seconds), nullptr};
    EXPECT_EQ(posix_spawn(&pid, prog.c_str(), nullptr, nullptr, argv, environ), 0);
    // Wait until the program really runs from the file.
    for (int i = 0; i < 200; ++i) {
        // The open is itself the probe, and without O_TRUNC it leaves the content alone. The loop
        // gives up without an error after 200 rounds of 5 ms, about one second.
        int fd = ::open(prog.c_str(), O_WRONLY);
        if (fd < 0 && errno == ETXTBSY) break;
        if (fd >= 0) ::close(fd);
        usleep(5000);
    }
    return pid;
}

TEST(WriteTextFile, HeldFileIsRetriedThenRefused) {
    test::TempDir tmp;
    fs::path prog = tmp / "held";
    // Thirty seconds outlast all the retries, whose waits add up to 3.75 seconds.
    pid_t pid = run_copy_of_sleep(prog, "30");
    std::string err = test::error_of(write_text_file(prog, "x"));
    EXPECT_EQ(err, prog.string() +
                       " is open in another program, which keeps it from being changed (Text file busy); ask the user "
                       "to close it there (or stop that program), then try again — or write the result to a new file");
    kill(pid, SIGKILL);
    // The process has to be gone before the next copy is made, or overwriting its file would meet
    // ETXTBSY as well.
    waitpid(pid, nullptr, 0);
    EXPECT_TRUE(test::file_bytes(prog) == test::file_bytes("/bin/sleep"));

    // Held for about two seconds: a later retry gets through.
    pid = run_copy_of_sleep(prog, "2");
    std::thread reaper([pid] { waitpid(pid, nullptr, 0); });
    EXPECT_EQ(test::error_of(write_text_file(prog, "written")), "");
    reaper.join();
    EXPECT_EQ(test::file_bytes(prog), "written");
}

}  // namespace
