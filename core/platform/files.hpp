#pragma once
// Files as the device and the window read and write them: one descriptor
// owner, reads that never block on a FIFO or a device, part files that are
// finished whole, and a replace that a crash cannot leave half done.
//
// Threads: any thread; nothing here keeps state between calls (a LineReader
// belongs to one caller at a time). Every call waits on the disk, so from the
// runtime's threads go through run_blocking.
// Failures of the system are thrown as OsError (core/platform/os_error.hpp)
// with strerror's text; a caller whose users read the number beside it words
// that at its own boundary.
#include <dirent.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace varnel::core::inline platform {

// Owns one descriptor and closes it when the scope ends.
class Fd {
public:
    Fd() = default;
    explicit Fd(int fd) noexcept : fd_(fd) {}
    Fd(Fd&& o) noexcept : fd_(o.release()) {}
    Fd& operator=(Fd&& o) noexcept;
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd();

    int get() const noexcept { return fd_; }
    explicit operator bool() const noexcept { return fd_ >= 0; }
    int release() noexcept {
        int f = fd_;
        fd_ = -1;
        return f;
    }
    // Closes the descriptor now (the destructor then has nothing to do).
    void reset() noexcept;

private:
    int fd_ = -1;
};

// Opens a regular file for reading. The open does not block, so a FIFO or a
// device under the name cannot stall the caller; a folder is refused with
// EISDIR's text, anything else that is not a regular file with "not a
// regular file".
Fd open_regular_file(const std::filesystem::path& path);

// The whole regular file (opened as above), or none when it holds more than
// `limit` bytes.
std::optional<std::string> read_regular_file(const std::filesystem::path& path, size_t limit = SIZE_MAX);

// What a read does when a non-blocking descriptor has nothing for now (a
// FIFO whose writer is quiet): fail with EAGAIN's text, or end there as at
// the end of a file.
enum class WhenDry { Fail, End };

// The rest of an open file, or none past `limit` bytes.
std::optional<std::string> read_to_end(int fd, size_t limit = SIZE_MAX, WhenDry dry = WhenDry::Fail);

void write_all(int fd, std::string_view bytes);

// Closes a folder listing (std::unique_ptr<DIR, CloseDir>).
struct CloseDir {
    void operator()(DIR* d) const noexcept { ::closedir(d); }
};

// Opens anything for reading (links are followed); the open never blocks on
// a FIFO or a device.
Fd open_for_reading(const std::filesystem::path& path);
// Relative to an open folder.
Fd open_for_reading_at(int dir_fd, const char* name);

// The length of the open file.
uint64_t file_length(int fd);

// Up to `max` bytes from `offset`; fewer only at the end of the file. An
// offset at or beyond the end gives nothing.
std::string read_at(int fd, uint64_t offset, size_t max);

// Flushes the file to stable storage and closes it; the flush's failure (or
// the close's) is thrown.
void sync_and_close(Fd& file);

// Creates `path` and every missing folder above it, each private (0700).
void create_private_folders(const std::filesystem::path& path);

// How a part file (a file still being received) is opened. It is never
// reached through a symbolic link and must be a regular file, so a link
// planted under its name cannot send the bytes elsewhere. New part files are
// private (0600).
enum class PartOpen {
    CreateEmpty,  // for writing, created or emptied
    Append,       // for appending; it must exist
    Existing,     // for reading (to sync it); it must exist
};
Fd open_part_file(const std::filesystem::path& path, PartOpen how);

// Makes a received part file the finished one: its bytes are synced, it is
// renamed to `finished`, and the folder is synced so that the name survives
// a crash too.
void finish_part_file(const std::filesystem::path& part, const std::filesystem::path& finished);
// The same for the open part file `file` (closed here) in `folder`, where
// `name` gives it its final name (one that must not replace a file, say)
// once its bytes are synced and it is closed; a failure of the sync or the
// close is thrown before anything is named.
void finish_part_file(Fd& file, const std::filesystem::path& folder, const std::function<void()>& name);
// The same for the open part file `file` (closed here), named `part` in the
// open folder `dir` (which may be an O_PATH descriptor), renamed to `name`
// in that folder.
void finish_part_file_at(int dir, const std::string& part, const std::string& name, Fd& file);

// The SHA-256 of the rest of an open file (lower-case hex) and how many
// bytes that was, read in pieces so that size costs no memory.
struct FileDigest {
    std::string sha256;
    uint64_t size = 0;
};
FileDigest sha256_file(int fd);

// Lines through one buffer of 8 KiB that can serve file after file.
class LineReader {
public:
    static constexpr size_t kBufferSize = 8192;

    // Starts over on another open file; the reader does not own it.
    void reset(int fd) noexcept {
        fd_ = fd;
        pos_ = end_ = 0;
    }

    // The next line up to and including its LF, but at most `limit` bytes,
    // into `line` (emptied first). Gives false when not one byte was left.
    // A read failure is thrown.
    bool read_line(std::string& line, size_t limit = SIZE_MAX);

private:
    int fd_ = -1;
    size_t pos_ = 0, end_ = 0;
    std::array<char, kBufferSize> buf_;
};

// Syncs a folder so that a rename inside it survives a crash. Some file
// systems cannot sync a folder; that is no reason to report a failure, so
// nothing is thrown.
void sync_folder(const std::filesystem::path& folder) noexcept;
// The same for an open folder (which may be an O_PATH descriptor).
void sync_folder_at(int dir) noexcept;

// Replaces `path` with `bytes`: a temporary file in the same folder gets the
// bytes, is synced and renamed over `path`, and the folder is synced so that
// the rename itself survives a crash. The new file is created with `mode`
// (less the umask) or, given `like`, with that file's permission bits and
// owner (the owner where this user may give it). On failure the temporary
// file is removed and `path` is as it was; a system failure is an OsError.
void write_file_atomically(const std::filesystem::path& path, std::string_view bytes, mode_t mode,
                           const struct stat* like = nullptr);
// The same for `name` in the open folder `dir` (which may be an O_PATH
// descriptor): every step stays in that folder whatever its path becomes.
void write_file_atomically_at(int dir, const std::string& name, std::string_view bytes, mode_t mode,
                              const struct stat* like = nullptr);

}  // namespace varnel::core::platform
