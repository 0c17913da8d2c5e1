// Local backups in a real folder, with a real archive, called by name with
// the page's arguments.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <random>
#include <string>

#include "desktop/commands/backups.hpp"
#include "desktop/commands/tests/kept_host.hpp"
#include "protocol/base64.hpp"

namespace fs = std::filesystem;
using namespace varnel;
using varnel::test::command_output;
using varnel::test::file_bytes;
using varnel::test::put_file;

namespace {

// The accepted shape is the fixed prefix, eight digits, a hyphen, six digits and .tgz. The part
// file of a backup is this whole name with .part added, so it fails the name test itself.
constexpr const char* kName = "quarn-backup-20250102-030405.tgz";
// The commands answer this one text for a refused name and for a refused folder alike. A test that
// expects it must therefore keep the other argument good, or it cannot tell which check spoke.
constexpr const char* kNotBackup = "not a backup in the backup folder";
constexpr const char* kMissing = "No such file or directory (os error 2)";

// Each test gets its own host and its own empty backup folder, so the one file name can be used
// throughout without tests seeing each other's files.
class Backups : public ::testing::Test {
protected:
    test::KeptHost host;
    varnel::test::TempDir folder;

    std::string dir() const { return folder.path.string(); }
    test::Answer call(const std::string& cmd, json::Object a) { return host.call(cmd, json::Value(std::move(a))); }
    // With first set, the part file is started afresh. Without it, the bytes go after what is
    // already there, and the part file must exist.
    test::Answer append(const std::string& name, std::string_view bytes, bool first) {
        return call("backup_append",
                    {{"dir", dir()}, {"name", name}, {"data", protocol::base64_encode(bytes)}, {"first", first}});
    }
    // A good answer is a two-element array: the bytes in base64, then a flag that says whether
    // this piece reached the end of the file.
    test::Answer read(const std::string& name, uint64_t offset, uint64_t len) {
        return call("backup_read", {{"dir", dir()}, {"name", name}, {"offset", offset}, {"len", len}});
    }
    // Joins the names in the order the command answers them, each followed by a space. An empty
    // list therefore gives "", and the expected text for one file needs its trailing space.
    std::string listed_names(const std::string& d) {
        auto a = call("backup_list", {{"dir", d}});
        EXPECT_TRUE(a.ok);
        std::string out;
        for (const auto& e : a.value.as_array()) out += e.get("name")->as_string() + " ";
        return out;
    }
};

// Checks the name rule directly, then through the commands that take a name. The near misses each
// break one thing: letter case, a digit too few or too many, the separator, or something before or
// after the name.
TEST_F(Backups, NameTest) {
    struct Case {
        std::string name;
        bool backup;
    } cases[] = {
        {kName, true},
        {"quarn-backup-99999999-999999.tgz", true},  // no date check
        {"quarn-backup-20250102-030405.TGZ", false},
        {"Quarn-backup-20250102-030405.tgz", false},
        {"quarn-backup-2025012-030405.tgz", false},
        {"quarn-backup-20250102-0304056.tgz", false},
        {"quarn-backup-20250102_030405.tgz", false},
        {"quarn-backup-2025010x-030405.tgz", false},
        {"quarn-backup-20250102-030405.tgz.part", false},
        {"quarn-backup-20250102-030405.tgzx", false},
        {"xquarn-backup-20250102-030405.tgz", false},
        {"../quarn-backup-20250102-030405.tgz", false},
        {"", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(desktop::is_backup_name(c.name), c.backup);
        if (c.backup) continue;
        // The data and the folder are good here, so the refusal can come from the name alone.
        EXPECT_EQ(append(c.name, "x", true).error, kNotBackup);
        EXPECT_EQ(call("backup_finish", {{"dir", dir()}, {"name", c.name}}).error, kNotBackup);
        EXPECT_EQ(read(c.name, 0, 1).error, kNotBackup);
        // Asking for the part file does not relax the rule: the name given must still be that of
        // the finished backup.
        EXPECT_EQ(call("backup_remove", {{"dir", dir()}, {"name", c.name}, {"part", true}}).error, kNotBackup);
    }
    // The refused appends must not have left a part file behind under any of the bad names.
    EXPECT_TRUE(fs::is_empty(folder.path));
}

// A real archive taken in pieces larger than 1 MiB, listed, read back in the
// page's 512 KiB pieces and compared byte for byte.
TEST_F(Backups, TakenListedRestoredAndRemoved) {
    varnel::test::TempDir work;
    // Random bytes hardly compress, so the archive stays about as large as this input. The size
    // matters below, where one read has to run into the 4 MiB cap.
    std::string noise(5'500'000, '\0');
    std::mt19937 rng(7);
    for (auto& c : noise) c = static_cast<char>(rng());
    put_file(work / "noise.bin", noise);
    put_file(work / "notes.txt", "conversations\n");
    fs::path archive = work / "archive.tgz";
    int status = 0;
    command_output("tar czf '" + archive.string() + "' -C '" + work.path.string() + "' noise.bin notes.txt", &status);
    ASSERT_EQ(status, 0);
    std::string bytes = file_bytes(archive);
    // If the archive were no larger than 4,194,304 bytes, the capped read further down would reach
    // the end and its flag would be true.
    ASSERT_GT(bytes.size(), 4'194'304u);

    // About 5.5 MB in steps of 1,500,000 makes four appends, at 0, 1,500,000, 3,000,000 and
    // 4,500,000, the last one shorter. Only the one at 0 starts the part file.
    const size_t kPiece = 1'500'000;
    for (size_t at = 0; at < bytes.size(); at += kPiece) {
        auto a = append(kName, std::string_view(bytes).substr(at, kPiece), at == 0);
        ASSERT_TRUE(a.ok) << a.error;
        EXPECT_TRUE(a.value.is_null());
    }
    EXPECT_EQ(listed_names(dir()), "");  // a part file is never listed
    auto finish = call("backup_finish", {{"dir", dir()}, {"name", kName}});
    ASSERT_TRUE(finish.ok) << finish.error;
    // Finishing answers the length of the whole backup, which shows that no piece was lost or
    // written twice.
    EXPECT_EQ(finish.value, json::Value(bytes.size()));
    EXPECT_FALSE(fs::exists(folder / (std::string(kName) + ".part")));

    auto list = call("backup_list", {{"dir", dir()}});
    EXPECT_EQ(list.value, json::Value(json::Array{json::Object{{"name", kName}, {"size", bytes.size()}}}));

    std::string back;
    // Advancing by the full piece size is right because a piece comes back short only at the end
    // of the file, and there the flag ends the loop.
    for (uint64_t offset = 0;; offset += 524'288) {
        auto piece = read(kName, offset, 524'288);
        ASSERT_TRUE(piece.ok) << piece.error;
        back += *protocol::base64_decode(piece.value.as_array()[0].as_string());
        if (piece.value.as_array()[1].as_bool()) break;
        // Stops the test if the end flag never comes; otherwise the loop would go on asking past
        // the end for good.
        ASSERT_LT(offset, bytes.size());
    }
    put_file(work / "restored.tgz", back);
    ASSERT_EQ(command_output("cmp '" + archive.string() + "' '" + (work / "restored.tgz").string() + "' && echo same"),
              "same\n");

    // Reads are capped at 4 MiB; the end flag is offset + n >= length.
    auto whole = read(kName, 0, 1ull << 40);
    // A length of 2^40 is cut to the cap rather than refused, and the flag stays false because
    // bytes remain after the first 4,194,304.
    EXPECT_EQ(protocol::base64_decode(whole.value.as_array()[0].as_string())->size(), 4'194'304u);
    EXPECT_FALSE(whole.value.as_array()[1].as_bool());
    // With the rule offset + n >= length, a read of nothing at 0 gives 0 >= length, which is false
    // for a file that has bytes. At or past the end the same empty answer carries true.
    EXPECT_EQ(read(kName, 0, 0).value, json::Value(json::Array{"", false}));
    EXPECT_EQ(read(kName, bytes.size(), 10).value, json::Value(json::Array{"", true}));
    EXPECT_EQ(read(kName, bytes.size() + 10, 10).value, json::Value(json::Array{"", true}));
    // The last three bytes end exactly at the file's length, so the flag is already true and the
    // page needs no further empty read.
    EXPECT_EQ(read(kName, bytes.size() - 3, 3).value.as_array()[1], json::Value(true));

    EXPECT_TRUE(call("backup_remove", {{"dir", dir()}, {"name", kName}, {"part", false}}).value.is_null());
    EXPECT_EQ(listed_names(dir()), "");
    // Unlike a kept conversation, a backup that is not there is an error.
    EXPECT_EQ(call("backup_remove", {{"dir", dir()}, {"name", kName}, {"part", false}}).error, kMissing);
}

// Follows one name through its two files: the part file that appends build up, and the finished
// backup that replaces any earlier one when the part is finished.
TEST_F(Backups, PartFileAndReplacement) {
    fs::path part = folder / (std::string(kName) + ".part");
    // An append that is not the first does not create the part file, so a piece whose beginning is
    // missing fails at once.
    EXPECT_EQ(append(kName, "abc", false).error, kMissing);
    ASSERT_TRUE(append(kName, "abc", true).ok);
    ASSERT_TRUE(append(kName, "def", false).ok);
    EXPECT_EQ(file_bytes(part), "abcdef");
    ASSERT_TRUE(append(kName, "xy", true).ok);  // starts over
    EXPECT_EQ(file_bytes(part), "xy");
    ASSERT_TRUE(call("backup_finish", {{"dir", dir()}, {"name", kName}}).ok);

    // A second backup of the same name replaces the first.
    ASSERT_TRUE(append(kName, "longer bytes", true).ok);
    // "longer bytes" is 12 bytes long, and the answer counts the new file alone, not the two bytes
    // of the backup it replaced.
    EXPECT_EQ(call("backup_finish", {{"dir", dir()}, {"name", kName}}).value, json::Value(12));
    EXPECT_EQ(file_bytes(folder / kName), "longer bytes");
    // The finish above used up the part file, so a second one finds nothing to finish; the stored
    // backup does not stand in for it.
    EXPECT_EQ(call("backup_finish", {{"dir", dir()}, {"name", kName}}).error, kMissing);

    // Dropping a part leaves the finished backup of that name.
    ASSERT_TRUE(append(kName, "half", true).ok);
    EXPECT_TRUE(call("backup_remove", {{"dir", dir()}, {"name", kName}, {"part", true}}).ok);
    EXPECT_FALSE(fs::exists(part));
    EXPECT_EQ(file_bytes(folder / kName), "longer bytes");

    // The decoder's own text comes before the name is looked at.
    std::string reason;
    // "YWI" has three characters and lacks its padding. The expected text is taken from the
    // decoder itself, so this test does not tie down its wording.
    ASSERT_FALSE(protocol::base64_decode("YWI", &reason));
    // The folder is relative and the name is bad as well, so getting the decoder's text shows that
    // the data is decoded before either is checked.
    EXPECT_EQ(call("backup_append", {{"dir", "rel"}, {"name", "bad"}, {"data", "YWI"}, {"first", true}}).error, reason);
}

// A folder must be given by an absolute path and be an existing directory, possibly reached
// through a link. The accepted spellings all lead to the same folder, so each round replaces the
// backup of the round before.
TEST_F(Backups, Folders) {
    varnel::test::TempDir other;
    fs::create_directory_symlink(folder.path, other / "link");
    put_file(other / "file", "x");
    struct Case {
        std::string dir;
        bool accepted;
    } cases[] = {
        {dir(), true},
        {(other / "link").string(), true},  // links are followed
        {dir() + "/", true},
        {"relative", false},
        {"", false},
        {(other / "missing").string(), false},
        {(other / "file").string(), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.dir);
        // "eA==" is the single byte "x". Starting with first set gives the finish below a part
        // file of its own in each accepted round.
        auto a = call("backup_append", {{"dir", c.dir}, {"name", kName}, {"data", "eA=="}, {"first", true}});
        EXPECT_EQ(a.error, c.accepted ? "" : kNotBackup);
        EXPECT_EQ(call("backup_finish", {{"dir", c.dir}, {"name", kName}}).error, c.accepted ? "" : kNotBackup);
        if (!c.accepted) {
            auto r = call("backup_read", {{"dir", c.dir}, {"name", kName}, {"offset", 0}, {"len", 1}});
            EXPECT_EQ(r.error, kNotBackup);
            EXPECT_EQ(call("backup_remove", {{"dir", c.dir}, {"name", kName}, {"part", false}}).error, kNotBackup);
        }
    }
    // Listing tests nothing and never fails.
    EXPECT_EQ(listed_names((other / "missing").string()), "");
    EXPECT_EQ(listed_names((other / "file").string()), "");
    // The backup left by the accepted rounds is seen through the link too.
    EXPECT_EQ(listed_names((other / "link").string()), std::string(kName) + " ");
}

// The order comes from the names, not from when the files were written: the 2024 backup is written
// last of the three and still listed last. Fixed-width digits make text order and time order the
// same.
TEST_F(Backups, ListingKeepsPlainBackupFilesNewestFirst) {
    put_file(folder / "quarn-backup-20250101-235959.tgz", "1234");
    put_file(folder / "quarn-backup-20250102-000000.tgz", "12");
    put_file(folder / "quarn-backup-20241231-120000.tgz", "");
    put_file(folder / "quarn-backup-20250103-000000.tgz.part", "part");
    put_file(folder / "quarn-backup-20250103-000000.TGZ", "caps");
    put_file(folder / "notes.txt", "other");
    fs::create_directory(folder / "quarn-backup-20250104-000000.tgz");
    // The directory and this link carry good names newer than the real backups, so either would
    // head the list if names alone decided. The link even points at a real backup and is still
    // left out.
    fs::create_symlink(folder / "quarn-backup-20250101-235959.tgz", folder / "quarn-backup-20250105-000000.tgz");
    auto a = call("backup_list", {{"dir", dir()}});
    EXPECT_EQ(json::to_string(a.value),
              "[{\"name\":\"quarn-backup-20250102-000000.tgz\",\"size\":2},"
              "{\"name\":\"quarn-backup-20250101-235959.tgz\",\"size\":4},"
              "{\"name\":\"quarn-backup-20241231-120000.tgz\",\"size\":0}]");
}

// A part file planted as a link (or a FIFO) is refused, and what it points
// at is left as it was.
TEST_F(Backups, PartFileMustBeRegular) {
    varnel::test::TempDir elsewhere;
    fs::path part = folder / (std::string(kName) + ".part");
    put_file(elsewhere / "target", "keep me");
    fs::create_symlink(elsewhere / "target", part);
    // Error 40 is ELOOP, which is what an open that refuses to follow a final link reports.
    EXPECT_EQ(append(kName, "evil", true).error, "Too many levels of symbolic links (os error 40)");
    EXPECT_FALSE(append(kName, "evil", false).ok);
    EXPECT_FALSE(call("backup_finish", {{"dir", dir()}, {"name", kName}}).ok);
    EXPECT_EQ(file_bytes(elsewhere / "target"), "keep me");
    EXPECT_FALSE(fs::exists(folder / kName));

    fs::remove(part);
    // Opening a FIFO for writing normally waits for a reader, and none comes here, so a command
    // that opened it plainly would hang the test.
    ASSERT_EQ(::mkfifo(part.c_str(), 0600), 0);
    EXPECT_FALSE(append(kName, "x", true).ok);
    EXPECT_EQ(call("backup_finish", {{"dir", dir()}, {"name", kName}}).error, "the part file is not a regular file");
    EXPECT_FALSE(fs::exists(folder / kName));
}

}  // namespace
