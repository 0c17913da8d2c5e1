#pragma once
// Whole files as the device reads and writes them: one descriptor owner, a
// read that never blocks on a FIFO or a device, and a replace that a crash
// cannot leave half done.
//
// Threads: any thread; nothing here keeps state between calls. Every call
// waits on the disk, so from the runtime's threads go through run_blocking.
// Failures of the system are thrown as OsError (core/platform/os_error.hpp).
#include <sys/stat.h>
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace varnel::core {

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

// The rest of an open file, or none past `limit` bytes.
std::optional<std::string> read_to_end(int fd, size_t limit = SIZE_MAX);

void write_all(int fd, std::string_view bytes);

// Syncs a folder so that a rename inside it survives a crash. Some file
// systems cannot sync a folder; that is no reason to report a failure, so
// nothing is thrown.
void sync_folder(const std::filesystem::path& folder) noexcept;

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

}  // namespace varnel::core
