// Conversations kept on this computer, on real files in a temporary
// XDG_CONFIG_HOME, called by name with the page's arguments.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <set>
#include <string>

#include "core/session/keystore.hpp"
#include "desktop/commands/tests/kept_host.hpp"
#include "protocol/base64.hpp"

namespace fs = std::filesystem;
using namespace varnel;
using varnel::test::command_output;
using varnel::test::file_bytes;
using varnel::test::put_file;

namespace {

// An id is 36 characters long. This one has letters in lower case, and the same id in upper case
// is tried separately below.
constexpr const char* kId = "0f8a2c1e-5b7d-4e3a-9c6f-1d2e3f4a5b6c";
constexpr const char* kMissing = "No such file or directory (os error 2)";

json::Value args(json::Object o) { return json::Value(std::move(o)); }

// extra is put in as raw JSON text and must bring its own leading comma. The accented title makes
// the line longer in bytes than in characters, so sizes counted in characters would come out
// wrong.
std::string head_line(const std::string& id, const std::string& extra = "") {
    return "{\"id\":\"" + id + "\"" + extra + ",\"title\":\"Résumé\"}\n";
}

// A package as the server sends it: marker, head, `events` event lines.
std::string package(const std::string& id, int events) {
    // The count in the head matches the number of lines that follow; tests that need a mismatch
    // build their files by hand.
    std::string p = "QuarnCONV1\n" + head_line(id, ",\"events\":" + std::to_string(events));
    for (int i = 0; i < events; ++i) p += "[" + std::to_string(1700000000 + i) + ",\"user\",\"line " + std::to_string(i) + "\"]\n";
    return p;
}

// Keeps the permission bits and the set-id and sticky bits, and drops the file type. The struct
// starts zeroed, so a path that cannot be read gives 0 and fails a comparison with 0700.
mode_t mode_of(const fs::path& p) {
    struct stat st {};
    ::stat(p.c_str(), &st);
    return st.st_mode & 07777;
}

class Conversations : public ::testing::Test {
protected:
    test::KeptHost host;

    // Lies under the host's temporary configuration folder, so the tests stay away from the real
    // user's conversations.
    fs::path app_folder() const { return host.config.path / std::string(core::kApplicationIdentifier); }
    fs::path account_folder(const std::string& account = "acct") const {
        return app_folder() / "conversations" / account;
    }

    test::Answer call(const std::string& cmd, json::Object a) { return host.call(cmd, args(std::move(a))); }
    // Adds the usual account and the id to whatever else the command takes. Tests of other
    // accounts go through call instead.
    test::Answer conv(const std::string& cmd, const std::string& id, json::Object more = {}) {
        more.set("account", "acct");
        more.set("id", id);
        return call(cmd, std::move(more));
    }
    // Stores `bytes` through begin, write and end, as the page does.
    json::Value store(const std::string& id, const std::string& bytes) {
        EXPECT_TRUE(conv("conv_begin", id).ok);
        // All bytes go in one piece, so the answer equals the full length, and bytes must stay
        // within the 1 MiB limit of a single write.
        EXPECT_EQ(conv("conv_write", id, {{"data", protocol::base64_encode(bytes)}}).value, json::Value(bytes.size()));
        auto end = conv("conv_end", id, {{"ok", true}});
        EXPECT_TRUE(end.ok) << end.error;
        return end.value;
    }
    // The set sorts the ids, so tests do not depend on the order in which the command lists them.
    // Each id is followed by a space, and an empty list gives "".
    std::string list_ids(const std::string& account = "acct") {
        auto list = call("conv_list", {{"account", account}});
        EXPECT_TRUE(list.ok);
        std::set<std::string> ids;
        for (const auto& e : list.value.as_array()) ids.insert(e.get("id")->as_string());
        std::string out;
        for (const auto& id : ids) out += id + " ";
        return out;
    }
};

// Takes one conversation through its whole life: begin makes an empty part file, writes fill it,
// end turns it into the stored file, and the stored file is then listed, drawn, read back and
// removed.
TEST_F(Conversations, MovedHereListedDrawnReadBackAndRemoved) {
    std::string pkg = package(kId, 3);
    auto begin = conv("conv_begin", kId);
    ASSERT_TRUE(begin.ok) << begin.error;
    EXPECT_TRUE(begin.value.is_null());
    // The folders did not exist before, so begin made them, open to their owner alone.
    EXPECT_EQ(mode_of(app_folder()), 0700u);
    EXPECT_EQ(mode_of(account_folder()), 0700u);
    EXPECT_EQ(fs::file_size(account_folder() / (std::string(kId) + ".part")), 0u);

    // Two pieces: each answer is the part file's length so far.
    std::string first = pkg.substr(0, 20), rest = pkg.substr(20);
    // The marker line takes 11 bytes, so a cut at 20 falls inside the head. Pieces need not end at
    // line breaks.
    EXPECT_EQ(conv("conv_write", kId, {{"data", protocol::base64_encode(first)}}).value, json::Value(20u));
    EXPECT_EQ(conv("conv_write", kId, {{"data", protocol::base64_encode(rest)}}).value, json::Value(pkg.size()));

    auto end = conv("conv_end", kId, {{"ok", true}});
    ASSERT_TRUE(end.ok) << end.error;
    fs::path stored = account_folder() / (std::string(kId) + ".quarnconv");
    EXPECT_FALSE(fs::exists(account_folder() / (std::string(kId) + ".part")));
    EXPECT_EQ(file_bytes(stored), pkg);
    // sha256sum prints 64 hex digits before the file name. Using the system's tool gives a digest
    // that does not come from the code under test.
    std::string sum = command_output("sha256sum '" + stored.string() + "'").substr(0, 64);
    EXPECT_EQ(end.value, json::Value(json::Object{{"digest", sum}, {"size", pkg.size()}}));
    // Hashing the stored file later gives the same digest and size that conv_end answered.
    EXPECT_EQ(conv("conv_digest", kId).value, end.value);

    auto list = call("conv_list", {{"account", "acct"}});
    ASSERT_EQ(list.value.as_array().size(), 1u);
    // The head comes back as parsed JSON with its own fields, next to the id and the size of the
    // whole file.
    EXPECT_EQ(list.value.as_array()[0],
              json::Value(json::Object{{"head", json::parse(head_line(kId, ",\"events\":3"))},
                                       {"id", kId},
                                       {"size", pkg.size()}}));

    auto events = conv("conv_events", kId);
    ASSERT_TRUE(events.ok) << events.error;
    EXPECT_EQ(events.value, json::parse("[[1700000000,\"user\",\"line 0\"],[1700000001,\"user\",\"line 1\"],"
                                        "[1700000002,\"user\",\"line 2\"]]"));

    // Read back in pieces until a piece comes back empty.
    std::string back;
    // Unlike backup_read, conv_read answers a bare string without an end flag, so the loop goes on
    // by the bytes received and stops at an empty piece.
    for (uint64_t offset = 0;;) {
        auto piece = conv("conv_read", kId, {{"offset", offset}, {"len", 50}});
        ASSERT_TRUE(piece.ok) << piece.error;
        std::string bytes = *protocol::base64_decode(piece.value.as_string());
        if (bytes.empty()) break;
        back += bytes;
        offset += bytes.size();
    }
    EXPECT_EQ(back, pkg);

    EXPECT_TRUE(conv("conv_remove", kId).value.is_null());
    EXPECT_FALSE(fs::exists(stored));
    EXPECT_EQ(list_ids(), "");
    // Nothing left to remove is not a failure; nothing left to hash is.
    EXPECT_TRUE(conv("conv_remove", kId).ok);
    // Removing twice succeeds, but commands that have to read the file report that it is missing.
    EXPECT_EQ(conv("conv_digest", kId).error, kMissing);
    EXPECT_EQ(conv("conv_events", kId).error, kMissing);
    EXPECT_EQ(conv("conv_read", kId, {{"offset", 0}, {"len", 10}}).error, kMissing);
}

// Shows that the part file and the stored file are separate: starting, dropping or failing to
// finish a part leaves the stored copy as it was, and a successful end replaces it.
TEST_F(Conversations, PartFileLifecycle) {
    fs::path part = account_folder() / (std::string(kId) + ".part");
    fs::path stored = account_folder() / (std::string(kId) + ".quarnconv");
    // Writing needs a begun part file; it is never created by a write.
    EXPECT_EQ(conv("conv_write", kId, {{"data", "YWJj"}}).error, kMissing);
    ASSERT_TRUE(conv("conv_begin", kId).ok);
    // "YWJj" is "abc", hence the length 3.
    EXPECT_EQ(conv("conv_write", kId, {{"data", "YWJj"}}).value, json::Value(3));
    // Beginning again empties the part file, so an interrupted transfer can start over without its
    // old bytes.
    ASSERT_TRUE(conv("conv_begin", kId).ok);
    EXPECT_EQ(fs::file_size(part), 0u);

    // Dropping the part leaves an older stored copy alone; dropping nothing is fine.
    json::Value old = store(kId, "old bytes");
    ASSERT_TRUE(conv("conv_begin", kId).ok);
    // With ok false the part is dropped and there is no digest to answer, so the value is null.
    EXPECT_TRUE(conv("conv_end", kId, {{"ok", false}}).value.is_null());
    EXPECT_FALSE(fs::exists(part));
    EXPECT_EQ(file_bytes(stored), "old bytes");
    EXPECT_TRUE(conv("conv_end", kId, {{"ok", false}}).ok);

    // Finishing replaces the older copy and answers the new one's digest.
    json::Value fresh = store(kId, "new, longer bytes");
    EXPECT_EQ(file_bytes(stored), "new, longer bytes");
    // "new, longer bytes" is 17 bytes, counted from the new copy alone.
    EXPECT_EQ(fresh.get("size")->as_uint(), 17u);
    EXPECT_NE(fresh, old);
    // Finishing with no part file fails and keeps the stored copy.
    EXPECT_EQ(conv("conv_end", kId, {{"ok", true}}).error, kMissing);
    EXPECT_EQ(file_bytes(stored), "new, longer bytes");
}

// An account is 1 to 64 ASCII letters, digits, "-" or "_". An id is 36 characters, each a hex
// digit or a hyphen; where the hyphens stand is not checked, so 36 hyphens pass.
TEST_F(Conversations, AccountsAndIds) {
    const std::string kNoAccount = "no account to keep conversations for";
    const std::string kNotConversation = "not a conversation";
    std::string upper = "0F8A2C1E-5B7D-4E3A-9C6F-1D2E3F4A5B6C";
    struct Case {
        std::string account, id, error;
    } cases[] = {
        {std::string(64, 'a'), kId, ""},
        {"Az09-_", kId, ""},
        {std::string(65, 'a'), kId, kNoAccount},
        {"a.b", kId, kNoAccount},
        {"", kId, kNoAccount},
        {"caf\xc3\xa9", kId, kNoAccount},
        {"acct", std::string(36, '-'), ""},
        {"acct", upper, ""},  // named in upper case, unchanged
        {"acct", std::string(kId).substr(0, 35), kNotConversation},
        {"acct", std::string(kId) + "0", kNotConversation},
        {"acct", "0f8a2c1e-5b7d-4e3a-9c6f-1d2e3f4a5b6g", kNotConversation},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.account + " / " + c.id);
        auto a = call("conv_begin", {{"account", c.account}, {"id", c.id}});
        EXPECT_EQ(a.error, c.error);
        if (c.error.empty()) {
            // The file is looked up under the id exactly as given, so an upper-case id must not be
            // turned into lower case.
            EXPECT_TRUE(fs::is_regular_file(account_folder(c.account) / (c.id + ".part")));
        }
    }
    // Beginning takes the account first; every other command the id.
    EXPECT_EQ(call("conv_begin", {{"account", "a.b"}, {"id", "x"}}).error, kNoAccount);
    EXPECT_EQ(call("conv_digest", {{"account", "a.b"}, {"id", "x"}}).error, kNotConversation);
    // A bad id with a good account still makes the account's folder.
    ASSERT_TRUE(call("conv_begin", {{"account", "fresh"}, {"id", "x"}}).error == kNotConversation);
    // The folder is made between the two checks, after the account has passed and before the id is
    // refused.
    EXPECT_TRUE(fs::is_directory(account_folder("fresh")));
    // Listing never fails.
    EXPECT_EQ(call("conv_list", {{"account", "a.b"}}).value, json::Value(json::Array{}));
    EXPECT_EQ(call("conv_list", {{"account", "nobody"}}).value, json::Value(json::Array{}));
}

// One write takes at most 1 MiB and one read gives at most 1 MiB, but a write over the limit is
// refused while a read over it is shortened.
TEST_F(Conversations, PieceLimits) {
    ASSERT_TRUE(conv("conv_begin", kId).ok);
    std::string mib(1'048'576, 'x');
    EXPECT_EQ(conv("conv_write", kId, {{"data", protocol::base64_encode(mib)}}).value, json::Value(1'048'576));
    EXPECT_EQ(conv("conv_write", kId, {{"data", protocol::base64_encode(mib + "y")}}).error, "a part is at most 1 MB");
    // The total is 1,048,576 + 10 = 1,048,586, which shows that the refused piece above left no
    // bytes in the part file.
    EXPECT_EQ(conv("conv_write", kId, {{"data", protocol::base64_encode("0123456789")}}).value, json::Value(1'048'586));

    // The decoder's own text, before the id is looked at.
    std::string reason;
    ASSERT_FALSE(protocol::base64_decode("YWI", &reason));
    // The id is bad too, so the decoder's message proves the order of the checks.
    auto a = call("conv_write", {{"account", "acct"}, {"id", "bad"}, {"data", "YWI"}});
    EXPECT_EQ(a.error, reason);

    ASSERT_TRUE(conv("conv_end", kId, {{"ok", true}}).ok);
    // On failure this gives "?", which matches none of the expected texts, and avoids decoding an
    // answer that is not there.
    auto read = [&](uint64_t offset, uint64_t len) {
        auto r = conv("conv_read", kId, {{"offset", offset}, {"len", len}});
        EXPECT_TRUE(r.ok) << r.error;
        return r.ok ? *protocol::base64_decode(r.value.as_string()) : std::string("?");
    };
    // 5,000,000 bytes are asked for and ten digits follow the x's, but the read stops after 1 MiB,
    // so the digits are not in the answer.
    EXPECT_EQ(read(0, 5'000'000), mib);
    EXPECT_EQ(read(1'048'576, 5'000'000), "0123456789");
    // 1,048,583 is 7 past the start of the digits, so two bytes from there are "78".
    EXPECT_EQ(read(1'048'583, 2), "78");
    EXPECT_EQ(read(0, 0), "");
    // Reading at the end or far past it gives an empty piece, the same sign of the end that the
    // page's reading loop waits for.
    EXPECT_EQ(read(1'048'586, 10), "");
    EXPECT_EQ(read(1ull << 40, 10), "");
}

// Stored files planted by hand: what the list keeps and what drawing gives.
TEST_F(Conversations, HeadsAndEvents) {
    const std::string kNotConv = "this file is not a conversation";
    const std::string kShort = "this conversation's file is cut short";
    // Listing and drawing are judged apart, because they check different things. A file whose head
    // names another id is left out of the list but still draws its events.
    struct Case {
        const char* what;
        std::string id;
        std::string bytes;  // built below from the id
        bool listed;
        std::string events;  // the answer as JSON text, or the error
    };
    // The prefix is 34 characters, and 10 + n has two digits for the cases 0 to 15, so the id
    // comes to 36. The ids also rise with the cases, which keeps the expected list in sorted
    // order.
    auto id_n = [](int n) {
        std::string s = "00000000-0000-0000-0000-0000000000" + std::to_string(10 + n);
        return s;
    };
    // The title alone fills 1 MiB, so the rest of the head line takes it over the limit.
    std::string big_title(1'048'576, 'x');
    // The head's count decides how much is drawn: too few lines is an error and extra lines are
    // ignored. An empty line within the count is parsed and fails instead of being skipped. A
    // count that is a text, negative or written as 2.0 is taken as no events, not as an error.
    std::vector<Case> cases = {
        {"CR LF after the marker", id_n(0), "QuarnCONV1\r\n" + head_line(id_n(0), ",\"events\":1") + "[1,\"a\",\"b\"]\r\n",
         true, "[[1,\"a\",\"b\"]]"},
        {"Unicode white space after the marker", id_n(1),
         "QuarnCONV1 \t\xc2\xa0\xe3\x80\x80\n" + head_line(id_n(1), ",\"events\":0"), true, "[]"},
        {"a space before the marker", id_n(2), " QuarnCONV1\n" + head_line(id_n(2), ",\"events\":0"), false, kNotConv},
        {"another marker", id_n(3), "QuarnCONV2\n" + head_line(id_n(3)), false, kNotConv},
        {"a head over 1 MiB", id_n(4),
         "QuarnCONV1\n{\"id\":\"" + id_n(4) + "\",\"events\":0,\"title\":\"" + big_title + "\"}\n", false, kNotConv},
        {"the head's id is another", id_n(5), "QuarnCONV1\n" + head_line(id_n(6), ",\"events\":1") + "[1]\n", false,
         "[[1]]"},
        {"two events counted, one there", id_n(7), "QuarnCONV1\n" + head_line(id_n(7), ",\"events\":2") + "[1]\n",
         true, kShort},
        {"one event counted, three there", id_n(8),
         "QuarnCONV1\n" + head_line(id_n(8), ",\"events\":1") + "[1]\n[2]\n[3]\n", true, "[[1]]"},
        {"an empty counted line", id_n(9), "QuarnCONV1\n" + head_line(id_n(9), ",\"events\":2") + "[1]\n\n[2]\n", true,
         "EOF while parsing a value at line 2 column 0"},
        {"events as a text", id_n(10), "QuarnCONV1\n" + head_line(id_n(10), ",\"events\":\"2\"") + "[1]\n[2]\n", true,
         "[]"},
        {"events -1", id_n(11), "QuarnCONV1\n" + head_line(id_n(11), ",\"events\":-1") + "[1]\n", true, "[]"},
        {"events 2.0", id_n(12), "QuarnCONV1\n" + head_line(id_n(12), ",\"events\":2.0") + "[1]\n[2]\n", true, "[]"},
        {"an event line that is not UTF-8", id_n(13),
         "QuarnCONV1\n" + head_line(id_n(13), ",\"events\":1") + "[\"\xff\"]\n", true,
         "stream did not contain valid UTF-8"},
        {"a head that is not an object", id_n(14), "QuarnCONV1\n[1]\n", false, "[]"},
        {"text after the head", id_n(15), "QuarnCONV1\n{\"id\":\"" + id_n(15) + "\"} x\n", false, kNotConv},
    };
    // These files are planted without conv_begin, so the account's folder has to be made here.
    fs::create_directories(account_folder());
    std::string want_listed;
    for (const auto& c : cases) {
        put_file(account_folder() / (c.id + ".quarnconv"), c.bytes);
        if (c.listed) want_listed += c.id + " ";
    }
    // All files are planted before listing, so the unusual ones must not keep the good ones from
    // being listed.
    EXPECT_EQ(list_ids(), want_listed);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto a = conv("conv_events", c.id);
        if (a.ok) EXPECT_EQ(json::to_string(a.value), c.events);
        else EXPECT_EQ(a.error, c.events);
    }
}

TEST_F(Conversations, ListKeepsOnlyStoredConversations) {
    fs::create_directories(account_folder());
    // The content is a valid package for its id each time, so a file left out of the list was left
    // out for its name or kind.
    auto plant = [&](const std::string& id, const std::string& name) {
        put_file(account_folder() / name, package(id, 0));
    };
    std::string other = "11111111-2222-3333-4444-555555555555";
    // The last character is g, which is no hex digit, so the name is not an id although its length
    // is right.
    std::string with_g = "0f8a2c1e-5b7d-4e3a-9c6f-1d2e3f4a5b6g";
    plant(kId, std::string(kId) + ".quarnconv");
    plant(other, other + ".part");
    plant(other, other + ".QUARNCONV");
    plant(other, other + ".quarnconv.bak");
    plant(with_g, with_g + ".quarnconv");
    // The name is in order, but this is a directory, so it must not be listed.
    fs::create_directory(account_folder() / ("22222222-2222-3333-4444-555555555555.quarnconv"));
    EXPECT_EQ(list_ids(), std::string(kId) + " ");
}

// A part file is written only when it is a regular file reached without a link.
TEST_F(Conversations, PartFileMustBeRegular) {
    varnel::test::TempDir elsewhere;
    fs::path target = elsewhere / "target";
    fs::path part = account_folder() / (std::string(kId) + ".part");
    fs::path stored = account_folder() / (std::string(kId) + ".quarnconv");
    fs::create_directories(account_folder());
    // After each refusal the link's target must keep its text and no stored file may have
    // appeared.
    auto check_untouched = [&] {
        EXPECT_EQ(file_bytes(target), "keep me");
        EXPECT_FALSE(fs::exists(stored));
    };

    put_file(target, "keep me");
    fs::create_symlink(target, part);
    // begin would empty the part file, so following the link here would wipe the target.
    EXPECT_EQ(conv("conv_begin", kId).error, "Too many levels of symbolic links (os error 40)");
    EXPECT_FALSE(conv("conv_write", kId, {{"data", "YWJj"}}).ok);
    EXPECT_FALSE(conv("conv_end", kId, {{"ok", true}}).ok);
    check_untouched();

    // A FIFO must not stall the command (it would on a plain open).
    fs::remove(part);
    ASSERT_EQ(::mkfifo(part.c_str(), 0600), 0);
    EXPECT_FALSE(conv("conv_write", kId, {{"data", "YWJj"}}).ok);
    // conv_end needs a regular file, so the FIFO is not moved into place as a stored conversation.
    EXPECT_EQ(conv("conv_end", kId, {{"ok", true}}).error, "the part file is not a regular file");
    check_untouched();
}

}  // namespace
