#pragma once
// File steps shared by the commands that keep conversations and backups on
// this computer. Every failure is an Error carrying the system's text and its
// number ("No such file or directory (os error 2)").
//
// Threads: any thread; nothing here holds state between calls. The commands
// that use these run on the main thread one after another, so no two of them
// touch one file at once.
#include <dirent.h>
#include <sys/types.h>

#include <array>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "core/platform/files.hpp"
#include "protocol/error.hpp"

namespace varnel::desktop::files {

// The system's text for `err` with its number.
std::string os_text(int err);
Error os_failure(int err = errno);

using core::Fd;

// Closes a folder listing (std::unique_ptr<DIR, CloseDir>).
struct CloseDir {
    void operator()(DIR* d) const noexcept { ::closedir(d); }
};

// How a part file (a file still being received) is opened. It is never
// reached through a symbolic link and must be a regular file, so a link
// planted under its name cannot send the bytes elsewhere.
enum class PartOpen {
    CreateEmpty,  // for writing, created or emptied
    Append,       // for appending; it must exist
    Existing,     // for reading (to sync it); it must exist
};
Fd open_part_file(const std::filesystem::path& path, PartOpen how);

// Opens for reading; never blocks on a FIFO or a device.
Fd open_for_reading(const std::filesystem::path& path);
// Relative to an open folder.
Fd open_for_reading_at(int dir_fd, const char* name);

// The length of the open file.
uint64_t file_length(int fd);

void write_all(int fd, std::string_view bytes);

// Up to `max` bytes from `offset`; fewer only at the end of the file. An
// offset at or beyond the end gives nothing.
std::string read_at(int fd, uint64_t offset, size_t max);

// Flushes the file to stable storage and closes it; the flush's failure (or
// the close's) is thrown.
void sync_and_close(Fd& file);

// Creates `path` and every missing folder above it, each private (0700).
void create_private_folders(const std::filesystem::path& path);

// Reads lines through one buffer of 8 KiB that can serve file after file.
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

}  // namespace varnel::desktop::files
