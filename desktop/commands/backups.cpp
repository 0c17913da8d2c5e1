/*
 * Stores backup archives in a caller-chosen folder through calls that keep nothing in memory
 * between them. Appended pieces are decoded into a part file, finishing moves it to the final
 * name, and reading, listing and removing then work on the names found on disk. Appending,
 * finishing, reading and removing build their paths through one check of name and folder, which
 * throws before a file is touched.
 */
#include "desktop/commands/backups.hpp"

#include "desktop/commands/commands.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <vector>

#include "core/platform/files.hpp"
#include "protocol/base64.hpp"

namespace varnel::desktop::inline commands {

namespace fs = std::filesystem;

namespace {

constexpr size_t kReadLimit = 4'194'304;
constexpr const char* kNotBackup = "not a backup in the backup folder";

bool digits(std::string_view s) {
    return std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

}  // namespace

// The accepted length is 13 + 8 + 1 + 6 + 4 = 32, tested first so that the fixed positions below
// are in range. In "20240131-235959" the dash is at index 8 and the time starts at 9. As only
// digits may vary, a name cannot hold a slash and lead out of the folder.
bool is_backup_name(std::string_view name) {
    constexpr std::string_view kPrefix = "quarn-backup-";
    constexpr std::string_view kSuffix = ".tgz";
    if (name.size() != kPrefix.size() + 8 + 1 + 6 + kSuffix.size()) return false;
    if (!name.starts_with(kPrefix) || !name.ends_with(kSuffix)) return false;
    std::string_view stamp = name.substr(kPrefix.size(), 15);
    return digits(stamp.substr(0, 8)) && stamp[8] == '-' && digits(stamp.substr(9, 6));
}

fs::path backup_path(const std::string& dir, const std::string& name, bool part) {
    struct stat st;
    // The empty test must stay ahead of `front()`, which needs at least one character.
    if (!is_backup_name(name) || dir.empty() || dir.front() != '/' || ::stat(dir.c_str(), &st) != 0 ||
        !S_ISDIR(st.st_mode))
        throw Error(kNotBackup);
    return fs::path(dir) / (part ? name + ".part" : name);
}

void backup_append(const std::string& dir, const std::string& name, const std::string& data, bool first) {
    std::string reason;
    // Decoding precedes the open, so a malformed piece leaves the part file as it was, even with
    // `first` set.
    auto bytes = protocol::base64_decode(data, &reason);
    if (!bytes) throw Error(reason);
    fs::path part = backup_path(dir, name, true);
    core::Fd file = core::open_part_file(part, first ? core::PartOpen::CreateEmpty : core::PartOpen::Append);
    core::write_all(file.get(), *bytes);
}

uint64_t backup_finish(const std::string& dir, const std::string& name) {
    fs::path part = backup_path(dir, name, true);
    fs::path finished = backup_path(dir, name, false);
    // The page removes older backups right after this answer, so the new one
    // must be whole on the disk first.
    core::finish_part_file(part, finished);
    struct stat st;
    if (::stat(finished.c_str(), &st) != 0) throw numbered_os_error();
    return static_cast<uint64_t>(st.st_size);
}

json::Value backup_list(const std::string& dir) {
    struct Entry {
        std::string name;
        uint64_t size;
    };
    std::vector<Entry> found;
    // A folder that cannot be opened gives an empty list, not an error.
    int dir_fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir_fd >= 0) {
        std::unique_ptr<DIR, core::CloseDir> listing(::fdopendir(dir_fd));
        // On success `fdopendir` takes over the descriptor, so it is closed by hand only when that
        // call fails.
        if (!listing) ::close(dir_fd);
        while (listing) {
            const dirent* entry = ::readdir(listing.get());
            if (!entry) break;
            if (!is_backup_name(entry->d_name)) continue;
            // The listing's own type decides; a file system that gives none is asked.
            if (entry->d_type != DT_REG && entry->d_type != DT_UNKNOWN) continue;
            struct stat st;
            // Links are not followed, so a link with a backup's name is left out, as is an entry
            // that vanished since it was read.
            if (::fstatat(dir_fd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)) continue;
            found.push_back({entry->d_name, static_cast<uint64_t>(st.st_size)});
        }
    }
    // Names sort by their time stamp: newest first.
    std::stable_sort(found.begin(), found.end(), [](const Entry& a, const Entry& b) { return a.name > b.name; });
    json::Array out;
    out.reserve(found.size());
    for (auto& e : found) {
        json::Object info;
        info.set("name", std::move(e.name));
        info.set("size", e.size);
        out.emplace_back(std::move(info));
    }
    return out;
}

json::Value backup_read(const std::string& dir, const std::string& name, uint64_t offset, uint64_t len) {
    fs::path finished = backup_path(dir, name, false);
    core::Fd file = core::open_for_reading(finished);
    uint64_t length = core::file_length(file.get());
    // A caller advances `offset` by the bytes received until the flag is true. With 10,000,000
    // bytes and a large `len`, the reads give 4,194,304, 4,194,304 and 1,611,392 bytes, and the
    // third reports the end. A `len` of 0 before the end returns no bytes and false.
    std::string bytes = core::read_at(file.get(), offset, std::min<uint64_t>(len, kReadLimit));
    // offset + n >= length, without the sum overflowing.
    bool at_end = offset >= length || bytes.size() >= length - offset;
    return json::Array{protocol::base64_encode(bytes), at_end};
}

void backup_remove(const std::string& dir, const std::string& name, bool part) {
    fs::path path = backup_path(dir, name, part);
    // A missing file is an error too, so removing the same backup twice fails the second time.
    if (::unlink(path.c_str()) != 0) throw numbered_os_error();
}

// At once, on the main thread: the page chains a backup's pieces on the
// one-at-a-time order of these commands.
void add_backup_commands(CommandTable& table) {
    // The argument names in each row follow the order of the function's parameters; change both
    // together.
    constexpr OsWording kNumbered = OsWording::Numbered;
    table.at_once("backup_append", {"dir", "name", "data", "first"}, backup_append, kNumbered)
        .at_once("backup_finish", {"dir", "name"}, backup_finish, kNumbered)
        .at_once("backup_list", {"dir"}, backup_list, kNumbered)
        .at_once("backup_read", {"dir", "name", "offset", "len"}, backup_read, kNumbered)
        .at_once("backup_remove", {"dir", "name", "part"}, backup_remove, kNumbered);
}

}  // namespace varnel::desktop::commands
