/*
 * Wraps the system's file calls for local files, so that each failure becomes an Error with the
 * system's text and number. Files are opened close-on-exec and, where the type is not known
 * beforehand, without blocking; interrupted calls are repeated. Descriptors travel in Fd objects
 * until sync_and_close releases them, and LineReader reads lines through a buffer of its own.
 */
#include "desktop/commands/local_files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "core/platform/os_error.hpp"

namespace varnel::desktop::files {

std::string os_text(int err) { return core::os_error_text(err) + " (os error " + std::to_string(err) + ")"; }

Error os_failure(int err) { return Error(os_text(err)); }

namespace {

Fd open_checked(const char* path, int flags, mode_t mode = 0) {
    int fd;
    do {
        fd = ::open(path, flags | O_CLOEXEC, mode);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) throw os_failure();
    return Fd(fd);
}

}  // namespace

Fd open_part_file(const std::filesystem::path& path, PartOpen how) {
    // O_NONBLOCK: a FIFO under the part file's name must not stall the
    // caller before the regular-file test refuses it.
    int flags = O_NOFOLLOW | O_NONBLOCK;
    // Only CreateEmpty makes a missing file, and it empties an existing one; the other two fail
    // when there is none.
    switch (how) {
        case PartOpen::CreateEmpty: flags |= O_WRONLY | O_CREAT | O_TRUNC; break;
        case PartOpen::Append: flags |= O_WRONLY | O_APPEND; break;
        case PartOpen::Existing: flags |= O_RDONLY; break;
    }
    // Conversations and backups are private: only the owner reads them.
    Fd f = open_checked(path.c_str(), flags, 0600);
    // Asks the open descriptor, not the path, so the answer is about the very file that will be
    // used.
    struct stat st;
    if (::fstat(f.get(), &st) != 0) throw os_failure();
    if (!S_ISREG(st.st_mode)) throw Error("the part file is not a regular file");
    return f;
}

Fd open_for_reading(const std::filesystem::path& path) { return open_checked(path.c_str(), O_RDONLY | O_NONBLOCK); }

Fd open_for_reading_at(int dir_fd, const char* name) {
    int fd;
    do {
        fd = ::openat(dir_fd, name, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) throw os_failure();
    return Fd(fd);
}

uint64_t file_length(int fd) {
    struct stat st;
    if (::fstat(fd, &st) != 0) throw os_failure();
    return static_cast<uint64_t>(st.st_size);
}

void write_all(int fd, std::string_view bytes) {
    try {
        core::write_all(fd, bytes);
    } catch (const core::OsError& e) {
        throw os_failure(e.code());
    }
}

// pread leaves the descriptor's own position alone. A result shorter than `max` means the end was
// reached: 4 bytes from offset 8 of a 10-byte file give 2, and from offset 10 an empty string.
std::string read_at(int fd, uint64_t offset, size_t max) {
    // pread takes a signed offset: one it cannot hold is the seek's own refusal.
    if (offset > static_cast<uint64_t>(INT64_MAX)) throw os_failure(EINVAL);
    std::string out(max, '\0');
    size_t got = 0;
    while (got < max) {
        uint64_t at = offset + got;
        if (at > static_cast<uint64_t>(INT64_MAX)) break;
        ssize_t n = ::pread(fd, out.data() + got, max - got, static_cast<off_t>(at));
        if (n < 0) {
            if (errno == EINTR) continue;
            throw os_failure();
        }
        if (n == 0) break;
        got += static_cast<size_t>(n);
    }
    out.resize(got);
    return out;
}

void sync_and_close(Fd& file) {
    // The descriptor is closed even when the flush failed, and the flush's error is the one
    // reported. EINTR from close is no failure, as Linux has already freed the descriptor by then.
    int err = ::fsync(file.get()) == 0 ? 0 : errno;
    // close's own failure counts only when the flush went well.
    if (::close(file.release()) != 0 && err == 0 && errno != EINTR) err = errno;
    if (err != 0) throw os_failure(err);
}

void create_private_folders(const std::filesystem::path& path) {
    std::filesystem::path at;
    for (const auto& piece : path) {
        at /= piece;
        struct stat st;
        if (::stat(at.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) continue;
        // Existing folders keep their mode; new ones are for the owner alone. EEXIST is let
        // through because another process may have just made the folder; the test after the loop
        // settles whether it is one.
        if (::mkdir(at.c_str(), 0700) != 0 && errno != EEXIST) throw os_failure();
    }
    struct stat st;
    if (::stat(path.c_str(), &st) != 0) throw os_failure();
    if (!S_ISDIR(st.st_mode)) throw os_failure(ENOTDIR);
}

// The line keeps its "\n", except for a last line without one. A line longer than `limit` comes in
// pieces: "abcdef\n" with limit 4 gives "abcd", then "ef\n". With a limit above 0, false means the
// end of the file.
bool LineReader::read_line(std::string& line, size_t limit) {
    line.clear();
    while (line.size() < limit) {
        // Bytes left over from the last read are used up first. The descriptor's position is
        // therefore often ahead of the lines returned, so nothing else should read from it
        // meanwhile.
        if (pos_ == end_) {
            ssize_t n;
            do {
                n = ::read(fd_, buf_.data(), buf_.size());
            } while (n < 0 && errno == EINTR);
            if (n < 0) throw os_failure();
            if (n == 0) break;
            pos_ = 0;
            end_ = static_cast<size_t>(n);
        }
        size_t avail = std::min(end_ - pos_, limit - line.size());
        const char* start = buf_.data() + pos_;
        const void* lf = std::memchr(start, '\n', avail);
        size_t take = lf ? static_cast<size_t>(static_cast<const char*>(lf) - start) + 1 : avail;
        line.append(start, take);
        pos_ += take;
        if (lf) break;
    }
    return !line.empty();
}

}  // namespace varnel::desktop::files
