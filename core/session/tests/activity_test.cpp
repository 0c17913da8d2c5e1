/*
 * Checks how a tool call becomes an activity record: which calls get one, what fields each tool's
 * record has, where long texts are cut, and how much of a file is read before a write. The helpers
 * pass a JSON request through take_tool_call, and record() joins the call, a snapshot and an
 * answer into JSON text. Most record tests compare that text whole, so key order and missing keys
 * count too. The snapshot tests use real files in temporary folders.
 */
#include "core/session/activity.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "core/session/project_folders.hpp"
#include "core/session/router.hpp"
#include "testing/tool_test_util.hpp"

using namespace varnel;
using namespace varnel::core;
using varnel::protocol::RpcError;
using varnel::protocol::RpcRequest;
using varnel::protocol::RpcResponse;
namespace fs = std::filesystem;
using varnel::test::put_file;
using varnel::test::TempDir;

namespace {

// The call a request makes, read as the serving loop reads it; none when it
// makes no tool call. The record's id comes from the answer.
std::optional<ResolvedCall> req(uint64_t id, std::string method, const std::string& params) {
    RpcRequest r{id, std::move(method), json::parse(params)};
    return take_tool_call(r);
}
RpcResponse ok(uint64_t id, const std::string& result) { return RpcResponse{id, json::parse(result), std::nullopt}; }
// The code -1 shows up in no expected record; only the message does, as "error".
RpcResponse failed(uint64_t id, std::string message) { return RpcResponse{id, std::nullopt, RpcError{-1, std::move(message)}}; }

// The record's JSON with "at" checked and left out.
std::string record(const std::optional<ResolvedCall>& r, ActivitySnapshot s, const RpcResponse& a) {
    // A request that makes no call and a call that gets no record both read as "(none)".
    auto rec = r ? build_activity_record(*r, std::move(s), a) : std::nullopt;
    if (!rec) return "(none)";
    const json::Value* at = rec->get("at");
    // The && chain stops at a missing or non-integer value, and EXPECT_TRUE lets the comparison of
    // the other fields go on after a failure.
    EXPECT_TRUE(at && at->is_uint() && at->as_uint() > 1700000000000ull);
    rec->as_object().erase("at");
    return json::to_string(*rec);
}

// The result is JSON text, so it includes the two quotes around the string.
std::string cut_of(size_t n) { return json::to_string(cut_activity_text(std::string(n, 'a'))); }

}  // namespace

// The name must match exactly, case included. A name that is not a string, missing or null params,
// and a method other than tools/call all end without a tool name.
TEST(Activity, OnlyFourToolsAreRecorded) {
    struct Case {
        const char* method;
        const char* params;
        // Empty when the call must not be recorded, whichever step turns it away.
        std::optional<std::string> tool;
    } cases[] = {
        {"tools/call", R"({"name":"exec"})", "exec"},
        {"tools/call", R"({"name":"fs_edit"})", "fs_edit"},
        {"tools/call", R"({"name":"fs_write"})", "fs_write"},
        {"tools/call", R"({"name":"job_output"})", "job_output"},
        {"tools/call", R"({"name":"fs_read"})", std::nullopt},
        {"tools/call", R"({"name":"Exec"})", std::nullopt},
        {"tools/call", R"({"name":5})", std::nullopt},
        {"tools/call", R"({})", std::nullopt},
        {"tools/call", R"(null)", std::nullopt},
        {"mcp/call", R"({"name":"exec"})", std::nullopt},
    };
    for (auto& c : cases) {
        auto r = req(1, c.method, c.params);
        EXPECT_EQ(r ? activity_tool_name(*r) : std::nullopt, c.tool) << c.method << c.params;
        if (!c.tool) {
            // Even a successful answer makes no record for such a call.
            EXPECT_EQ(record(r, {}, ok(1, "{}")), "(none)");
        }
    }
}

TEST(Activity, TextsAreCutOnACharacterBoundary) {
    // Exactly at the limit nothing is cut: 102,400 letters and two JSON quotes make 102,402 bytes.
    EXPECT_EQ(json::to_string(cut_activity_text(std::string(102400, 'a'))).size(), 102402u);
    auto cut = cut_activity_text(std::string(102401, 'a')).as_string();
    // One byte over the limit: the first 102,400 bytes stay, then a line feed and an ellipsis mark
    // the cut.
    EXPECT_EQ(cut, std::string(102400, 'a') + "\n\u2026");
    // A three-byte character across byte 102,400 is dropped whole.
    auto straddle = cut_activity_text(std::string(102399, 'a') + "\u20ac" + "zz").as_string();
    // The euro sign would fill bytes 102,400 to 102,402, so only the 102,399 letters before it are
    // kept.
    EXPECT_EQ(straddle, std::string(102399, 'a') + "\n\u2026");
    EXPECT_EQ(cut_of(3), "\"aaa\"");
}

TEST(Activity, ExecRecords) {
    // The command line is "cmd" and the string members of "args" joined by spaces; the number 1 is
    // left out, which gives "git status -s".
    auto r = req(7, "tools/call", R"({"name":"exec","root":"/p","arguments":{"cmd":"git","args":["status",1,"-s"]}})");
    EXPECT_EQ(record(r, {}, failed(7, "the device owner declined this exec call")),
              R"({"command":"git status -s","error":"the device owner declined this exec call","id":7,"ok":false,"root":"/p","stderr":"","stdout":"","tool":"exec"})");
    // "command" wins over "cmd" even when it is empty. In the answer, a "stderr" that is no string
    // reads as empty, and unknown members such as "extra" are not copied.
    auto r2 = req(8, "tools/call", R"({"name":"exec","arguments":{"command":"","cmd":"x"}})");
    EXPECT_EQ(record(r2, {}, ok(8, R"({"code":0,"timed_out":false,"stdout":"hi\n","stderr":5,"extra":1})")),
              R"({"code":0,"command":"","id":8,"ok":true,"root":"","stderr":"","stdout":"hi\n","timed_out":false,"tool":"exec"})");
    // Without "command" and "cmd" the first part is empty, so the join gives " a". "truncated" is
    // copied from the answer; the record's own cut of "stdout" shows only in the text, with no
    // "cut" key.
    auto r3 = req(9, "tools/call", R"({"name":"exec","arguments":{"args":["a"]}})");
    EXPECT_EQ(record(r3, {}, ok(9, R"({"job":"j1","truncated":true,"stdout":")" + std::string(200000, 'o') + "\"}")),
              R"({"command":" a","id":9,"job":"j1","ok":true,"root":"","stderr":"","stdout":")" + std::string(102400, 'o') +
                  R"(\n…","tool":"exec","truncated":true})");
}

TEST(Activity, EditWriteAndJobRecords) {
    // Wraps the arguments in an fs_edit call whose answer is 2 replacements.
    auto edit = [](const std::string& args) {
        return record(req(1, "tools/call", R"({"name":"fs_edit","arguments":)" + args + "}"), {}, ok(1, R"({"replaced":2})"));
    };
    EXPECT_EQ(edit(R"({"path":"a.txt","old_text":"x","new_text":"y","replace_all":true})"),
              R"({"all":true,"id":1,"new":"y","ok":true,"old":"x","path":"a.txt","replaced":2,"root":"","tool":"fs_edit"})");
    // Only a JSON true sets "all"; the string "true" leaves the key out.
    EXPECT_EQ(edit(R"({"path":"a.txt","old_text":"x","new_text":"y","replace_all":"true"})"),
              R"({"id":1,"new":"y","ok":true,"old":"x","path":"a.txt","replaced":2,"root":"","tool":"fs_edit"})");
    // Searches for the flag alone, as the whole record would hold over 100,000 letters.
    EXPECT_NE(edit(R"({"old_text":")" + std::string(102401, 'x') + R"("})").find(R"("cut":true)"), std::string::npos);
    // On failure "replaced" is null, while texts missing from the arguments become empty strings.
    EXPECT_EQ(record(req(2, "tools/call", R"({"name":"fs_edit","arguments":{"path":"p"}})"), {}, failed(2, "no match")),
              R"({"error":"no match","id":2,"new":"","ok":false,"old":"","path":"p","replaced":null,"root":"","tool":"fs_edit"})");

    auto write = req(3, "tools/call", R"({"name":"fs_write","arguments":{"path":"n.txt","text":"new"}})");
    EXPECT_EQ(record(write, {}, ok(3, "{}")),
              R"({"id":3,"new":"new","ok":true,"old":null,"path":"n.txt","root":"","tool":"fs_write"})");
    // A skipped snapshot sets "cut" as well, which tells an unread old text from a file that had
    // none: both have "old" null.
    EXPECT_EQ(record(write, {std::nullopt, true}, ok(3, "{}")),
              R"({"cut":true,"id":3,"new":"new","ok":true,"old":null,"path":"n.txt","root":"","tool":"fs_write"})");
    EXPECT_EQ(record(write, {"before", false}, ok(3, "{}")),
              R"({"id":3,"new":"new","ok":true,"old":"before","path":"n.txt","root":"","tool":"fs_write"})");
    // A text exactly at the limit is whole, so there must be no "cut" key.
    auto exact = req(4, "tools/call", R"({"name":"fs_write","arguments":{"path":"n","text":")" + std::string(102400, 't') + "\"}}");
    EXPECT_EQ(record(exact, {}, ok(4, "{}")).find("cut"), std::string::npos);

    // "job" comes from the arguments, so it is there even when the call fails; what only an answer
    // could tell is null.
    EXPECT_EQ(record(req(5, "tools/call", R"({"name":"job_output","arguments":{"job":"j2"}})"), {}, failed(5, "no such job")),
              R"({"code":null,"command":null,"error":"no such job","id":5,"job":"j2","ok":false,"root":"","running":null,"stdout":"","tool":"job_output"})");
    // The answer's "output" is written as "stdout", and a job missing from the arguments is null.
    EXPECT_EQ(record(req(6, "tools/call", R"({"name":"job_output","arguments":{}})"), {},
                     ok(6, R"({"code":1,"command":"make","running":false,"output":"log"})")),
              R"({"code":1,"command":"make","id":6,"job":null,"ok":true,"root":"","running":false,"stdout":"log","tool":"job_output"})");
}

TEST(Activity, SnapshotTakesOnlyWhatTheWriteMayTouch) {
    TempDir root, outside;
    put_file(root / "small.txt", "old text");
    put_file(root / "big.txt", std::string(600000, 'b'));
    put_file(root / "mid.txt", std::string(300000, 'm'));
    // The byte E9 alone is not valid UTF-8; the snapshot must give it back as a proper two-byte
    // character.
    put_file(root / "latin.txt", "caf\xe9");
    fs::create_directories(root / "folder");
    ::mkfifo((root.path / "fifo").c_str(), 0600);
    put_file(outside / "secret.txt", "secret");
    fs::create_symlink(outside / "secret.txt", root / "link.txt");

    // `extra` is pasted in after the name as raw JSON members, so it must start with its own
    // comma.
    auto snap = [&](const std::string& path, const std::string& extra = "") {
        auto r = req(1, "tools/call", R"({"name":"fs_write")" + extra + R"(,"arguments":{"path":")" + path + R"(","text":""}})");
        return snapshot_for_activity(*r, root.path);
    };
    struct Case {
        std::string path, extra;
        std::optional<std::string> text;
        // True when something is there but was not read: too big, a folder or a FIFO. A new file,
        // a path outside the root and an unknown project all give false and no text.
        bool skipped;
    } cases[] = {
        {"small.txt", "", "old text", false},
        {"new.txt", "", std::nullopt, false},
        {"big.txt", "", std::nullopt, true},
        {"folder", "", std::nullopt, true},
        {"fifo", "", std::nullopt, true},  // never opened for a blocking read
        {"latin.txt", "", "caf\u00e9", false},
        // Outside the root: only full access lets the write (and the snapshot) reach it.
        {(outside / "secret.txt").string(), "", std::nullopt, false},
        {(outside / "secret.txt").string(), R"(,"access":"full")", "secret", false},
        {"link.txt", "", std::nullopt, false},
        {"small.txt", R"(,"root":"/not/a/project")", std::nullopt, false},
    };
    for (auto& c : cases) {
        auto s = snap(c.path, c.extra);
        EXPECT_EQ(s.prior_text, c.text) << c.path << c.extra;
        EXPECT_EQ(s.prior_skipped, c.skipped) << c.path << c.extra;
    }
    // 300,000 bytes are still read whole, while the 600,000 of big.txt are not; the cut comes
    // later, in the record.
    auto mid = snap("mid.txt");
    ASSERT_TRUE(mid.prior_text);
    auto rec = build_activity_record(*req(1, "tools/call", R"({"name":"fs_write","arguments":{"path":"mid.txt","text":""}})"),
                                     std::move(mid), ok(1, "{}"));
    // 102,400 bytes kept, plus one for the line feed and three for the ellipsis.
    EXPECT_EQ(rec->get("old")->as_string().size(), 102404u);
    EXPECT_TRUE(rec->get("cut")->as_bool());

    // Not an fs_write, or no text path: nothing is read.
    EXPECT_FALSE(snapshot_for_activity(*req(1, "tools/call", R"({"name":"fs_edit","arguments":{"path":"small.txt"}})"), root.path)
                     .prior_text);
    EXPECT_FALSE(snapshot_for_activity(*req(1, "tools/call", R"({"name":"fs_write","arguments":{"path":5}})"), root.path)
                     .prior_skipped);
}

TEST(Activity, SnapshotUnderTheNamedProjectFolder) {
    TempDir device_root, project;
    put_file(project / "a.txt", "in project");
    // The project lies outside device_root, so the file can be found only through this list of
    // folders.
    set_folders({project.path.string()});
    auto r = req(1, "tools/call", R"({"name":"fs_write","root":")" + project.path.string() + R"(","arguments":{"path":"a.txt"}})");
    EXPECT_EQ(snapshot_for_activity(*r, device_root.path).prior_text, "in project");
    // The list is shared by the whole process; emptying it keeps this folder out of later tests.
    set_folders({});
}
