/*
 * Drives read_bytes, bytes_get and bytes_put through run_device_tool in temporary folders,
 * checking answers, error texts and what is left on disk. A transfer moves in parts of at most 1
 * MiB: bytes_get hands one out with its sum and a last flag, bytes_put stores it in a hidden part
 * file beside the target and answers with the next offset, and the part flagged last completes the
 * target. The part file is the state that links one call to the next, so several tests plant,
 * lengthen or inspect it directly.
 */
#include "core/tools/bytes.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <filesystem>
#include <random>

#include "core/tools/consent_gate.hpp"
#include "core/tools/tools.hpp"
#include "testing/tool_test_util.hpp"
#include "protocol/base64.hpp"

using namespace varnel;
using namespace varnel::core;
using varnel::test::error_of;
using varnel::test::file_bytes;
using varnel::test::put_file;
using varnel::test::run_sync;
using varnel::test::TempDir;
namespace fs = std::filesystem;

namespace {

// The fixed seed makes a failure repeatable. Different seeds give different contents, so one file
// cannot pass for another.
std::string random_bytes(size_t n, unsigned seed = 7) {
    std::mt19937 rng(seed);
    std::string s(n, '\0');
    for (auto& ch : s) ch = static_cast<char>(rng());
    return s;
}

// sha256sum's answer for a file: the independent check of what arrived.
std::string sha256sum(const fs::path& p) {
    // The tool prints the digest as 64 hex digits and then the file name, so the cut keeps the
    // digest alone.
    return varnel::test::command_output("sha256sum '" + p.string() + "'").substr(0, 64);
}

// The sum covers the raw bytes, not their base64 text. The last key is left out rather than set to
// false for parts in the middle.
json::Value put_args(std::string path, uint64_t offset, std::string_view part, bool last) {
    json::Value a = json::Value::object();
    a["path"] = path;
    a["offset"] = offset;
    a["data"] = protocol::base64_encode(part);
    a["sum"] = sha256_hex(part);
    if (last) a["last"] = true;
    return a;
}

// The two helpers split by outcome: run hands back the result of a call that succeeds, fail the
// error text of one that must not.
json::Value run(const ToolCall& c) { return run_sync(run_device_tool(c)); }
std::string fail(const ToolCall& c) { return error_of(run_device_tool(c)); }

// A picture comes back whole up to 4194304 bytes and is refused above that, since part of a
// picture is of no use. Other files are cut to a 3072-byte preview.
TEST(ReadBytes, PicturesWholePreviewsCut) {
    TempDir d;
    put_file(d / "photo.PNG", random_bytes(3'000'000));
    put_file(d / "notes.txt", std::string(10'000, 'n'));
    put_file(d / "png", "abc");
    put_file(d / "big.jpg", std::string(5'000'000, 'j'));

    auto photo = run(test::tool_call("read_bytes", d.path, json::Object{{"path", "photo.PNG"}}, ToolAccess::Root));
    EXPECT_EQ(photo.get("media_type")->as_string(), "image/png");
    EXPECT_EQ(photo.get("len")->as_uint(), 3'000'000u);
    // A null pointer means the key is absent: an uncut answer has no truncated field at all.
    EXPECT_EQ(photo.get("truncated"), nullptr);
    EXPECT_EQ(*protocol::base64_decode(photo.get("base64")->as_string()), file_bytes(d / "photo.PNG"));

    auto notes = run(test::tool_call("read_bytes", d.path, json::Object{{"path", "notes.txt"}}, ToolAccess::Root));
    // Comparing the whole JSON text also proves that no further field slips in. The len field
    // gives the full 10000 bytes, not the 3072 sent.
    EXPECT_EQ(json::to_string(notes),
              R"({"base64":")" + protocol::base64_encode(std::string(3072, 'n')) +
                  R"(","len":10000,"media_type":"text/plain","truncated":true})");

    // A name without a dot is taken as its own extension, so a file called png counts as a
    // picture.
    EXPECT_EQ(run(test::tool_call("read_bytes", d.path, json::Object{{"path", "png"}}, ToolAccess::Root)).get("media_type")->as_string(), "image/png");
    EXPECT_EQ(fail(test::tool_call("read_bytes", d.path, json::Object{{"path", "big.jpg"}}, ToolAccess::Root)), "image is 5000000 bytes; the limit is 4194304");
    EXPECT_EQ(fail(test::tool_call("read_bytes", d.path, json::Object{{"path", "none.bin"}}, ToolAccess::Root)), "No such file or directory");
}

// Case is ignored and the text after the last dot decides: archive.tar.gz is judged by gz, and a.
// has an empty extension, so both fall back to application/octet-stream.
TEST(MediaType, ByExtension) {
    struct Case { const char* path; const char* type; };
    for (auto c : {Case{"a.JPEG", "image/jpeg"}, Case{"a.b.gif", "image/gif"}, Case{"x.webp", "image/webp"},
                   Case{"c.json", "application/json"}, Case{"README.md", "text/plain"}, Case{"a.", "application/octet-stream"},
                   Case{"archive.tar.gz", "application/octet-stream"}, Case{"jpg", "image/jpeg"}}) {
        EXPECT_EQ(media_type_for(c.path), c.type) << c.path;
    }
}

// 2,500,000 bytes make two full parts of 1,048,576 and a rest of 402,848, which starts at
// 2,097,152 and is flagged last.
TEST(BytesGet, PartsSumsAndTheChangeCheck) {
    TempDir d;
    std::string whole = random_bytes(2'500'000);
    put_file(d / "f.bin", whole);
    std::string got;
    for (uint64_t off : {0u, 1048576u, 2097152u}) {
        auto r = run(test::tool_call("bytes_get", d.path, json::Object{{"path", "f.bin"}, {"offset", off}}, ToolAccess::Root));
        std::string part = *protocol::base64_decode(r.get("data")->as_string());
        EXPECT_EQ(part.size(), off == 2097152u ? 402'848u : 1'048'576u);
        EXPECT_EQ(r.get("last")->as_bool(), off == 2097152u);
        EXPECT_EQ(r.get("sum")->as_string(), sha256_hex(part));
        EXPECT_EQ(r.get("size")->as_uint(), 2'500'000u);
        EXPECT_GT(r.get("at")->as_uint(), 0u);
        got += part;
    }
    EXPECT_EQ(got, whole);

    // An offset equal to the size is valid and gives an empty last part, so an empty file can be
    // transferred too. One byte further can only mean that the file shrank, hence the error about
    // a change.
    auto end = run(test::tool_call("bytes_get", d.path, json::Object{{"path", "f.bin"}, {"offset", 2'500'000}}, ToolAccess::Root));
    EXPECT_EQ(end.get("data")->as_string(), "");
    EXPECT_TRUE(end.get("last")->as_bool());
    EXPECT_EQ(end.get("sum")->as_string(), sha256_hex(""));
    EXPECT_EQ(fail(test::tool_call("bytes_get", d.path, json::Object{{"path", "f.bin"}, {"offset", 2'500'001}}, ToolAccess::Root)),
              "the file changed while it was being read");
    fs::create_directory(d / "dir");
    EXPECT_EQ(fail(test::tool_call("bytes_get", d.path, json::Object{{"path", "dir"}}, ToolAccess::Root)), "not a file");
}

TEST(BytesPut, WholeTransferMatchesTheSource) {
    TempDir d;
    std::string whole = random_bytes(2'500'000, 9);
    put_file(d / "src.bin", whole);
    // Carry the file across with bytes_get and bytes_put, as the server does.
    uint64_t off = 0;
    // The loop trusts the answers alone: bytes_get decides when it ends, and bytes_put names the
    // next offset. The folder out does not exist beforehand, so the first part has to create it.
    for (;;) {
        auto g = run(test::tool_call("bytes_get", d.path, json::Object{{"path", "src.bin"}, {"offset", off}}, ToolAccess::Root));
        std::string part = *protocol::base64_decode(g.get("data")->as_string());
        bool last = g.get("last")->as_bool();
        auto p = run(test::tool_call("bytes_put", d.path, put_args("out/copy.bin", off, part, last), ToolAccess::Root));
        if (last) {
            // The written field is the size of the complete file, not the 402,848 bytes of this
            // last part.
            EXPECT_EQ(json::to_string(p), R"({"path":"out/copy.bin","written":2500000})");
            break;
        }
        off = p.get("next")->as_uint();
    }
    EXPECT_EQ(sha256sum(d / "out/copy.bin"), sha256sum(d / "src.bin"));
    // Finishing the transfer must not leave the part file behind.
    EXPECT_FALSE(fs::exists(d / "out/.copy.bin.quarnpart"));
}

TEST(BytesPut, ResumingReplacingAndRefusals) {
    TempDir d;
    std::string half = random_bytes(524'288, 1), mib = random_bytes(1'048'576, 2);
    // No transfer under way.
    EXPECT_EQ(fail(test::tool_call("bytes_put", d.path, put_args("f.bin", 1'048'576, mib, false), ToolAccess::Root)),
              "this file is not being written; send it again from the start");
    // The part file is shorter than the offset: nothing written, resume from its length.
    EXPECT_EQ(run(test::tool_call("bytes_put", d.path, put_args("f.bin", 0, half, false), ToolAccess::Root)).get("next")->as_uint(), 524'288u);
    // The part file holds 524,288 bytes, so writing at 1,048,576 would leave a hole. The answer is
    // no error but the offset to go on from.
    EXPECT_EQ(json::to_string(run(test::tool_call("bytes_put", d.path, put_args("f.bin", 1'048'576, mib, false), ToolAccess::Root))), R"({"next":524288})");
    EXPECT_EQ(fs::file_size(d / ".f.bin.quarnpart"), 524'288u);
    // A part sent again replaces what it sent before; a longer part file is cut first.
    put_file(d / ".f.bin.quarnpart", random_bytes(2'097'152, 3));
    // The part file of 2,097,152 bytes is cut to the offset 1,048,576, and the 524,288 new bytes
    // bring it to 1,572,864.
    EXPECT_EQ(run(test::tool_call("bytes_put", d.path, put_args("f.bin", 1'048'576, half, false), ToolAccess::Root)).get("next")->as_uint(), 1'572'864u);
    EXPECT_EQ(fs::file_size(d / ".f.bin.quarnpart"), 1'572'864u);
    // A new transfer at offset 0 starts from an empty part file.
    EXPECT_EQ(run(test::tool_call("bytes_put", d.path, put_args("f.bin", 0, "0123456789", true), ToolAccess::Root)).get("written")->as_uint(), 10u);
    EXPECT_EQ(file_bytes(d / "f.bin"), "0123456789");

    // The digest is right but in upper case, which is refused: sums are compared as exact
    // lower-case text.
    auto damaged = put_args("g.bin", 0, "abc", true);
    std::string upper = damaged.get("sum")->as_string();
    for (auto& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    damaged["sum"] = upper;
    EXPECT_EQ(fail(test::tool_call("bytes_put", d.path, damaged, ToolAccess::Root)), "a part arrived damaged; send it again");
    auto not_b64 = put_args("g.bin", 0, "abc", true);
    // YWJj alone decodes to abc, so it is the trailing line break that makes the strict decoder
    // refuse.
    not_b64["data"] = "YWJj\n";
    EXPECT_EQ(fail(test::tool_call("bytes_put", d.path, not_b64, ToolAccess::Root)), "a part is not base64");
    // One byte over the limit, with a matching sum, so the size is the sole reason for the
    // refusal.
    EXPECT_EQ(fail(test::tool_call("bytes_put", d.path, put_args("g.bin", 0, std::string(1'048'577, 'x'), true), ToolAccess::Root)), "a part is at most 1 MB");
    EXPECT_EQ(fail(test::tool_call("bytes_put", d.path, json::Object{{"path", "g.bin"}}, ToolAccess::Root)), "missing arg: data");
    // None of the refused calls above may have created the target.
    EXPECT_FALSE(fs::exists(d / "g.bin"));
}

// The linked file has 4 bytes, enough for offset 3. If the link were followed, keep would be cut
// to kee and become keexyz; instead the link counts as no transfer under way.
TEST(BytesPut, PlantedPartFileLinkIsNotFollowed) {
    TempDir d, outside;
    put_file(outside / "victim", "keep");
    put_file(d / "t.bin.seed", "");
    fs::create_symlink(outside / "victim", d / ".t.bin.quarnpart");
    EXPECT_EQ(fail(test::tool_call("bytes_put", d.path, put_args("t.bin", 3, "xyz", false), ToolAccess::Root)),
              "this file is not being written; send it again from the start");
    EXPECT_EQ(file_bytes(outside / "victim"), "keep");
}

// The question is put under the name fs_write, and a decline at offset 0 must leave neither the
// target nor a part file.
TEST(BytesPut, ConsentAtTheFirstPartOnly) {
    TempDir d;
    auto consent = test::owner_declines();
    EXPECT_EQ(fail(test::tool_call("bytes_put", d.path, put_args("f.bin", 0, "abc", true), ToolAccess::Root, consent)),
              consent_decline_text("fs_write"));
    EXPECT_FALSE(fs::exists(d / "f.bin"));
    EXPECT_FALSE(fs::exists(d / ".f.bin.quarnpart"));
    // Later parts do not ask.
    put_file(d / ".f.bin.quarnpart", "abc");
    // The gate still declines, so success shows that it was not asked. The 3 bytes already there
    // and the 3 new ones give 6.
    EXPECT_EQ(run(test::tool_call("bytes_put", d.path, put_args("f.bin", 3, "def", true), ToolAccess::Root, consent)).get("written")->as_uint(), 6u);
    EXPECT_EQ(file_bytes(d / "f.bin"), "abcdef");
}

}  // namespace
