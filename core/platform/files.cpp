/*
 * Wraps the POSIX file calls: opening, bounded reading, hashing, and putting a complete file under
 * its final name. Failures are thrown, except in the folder syncs, which ignore them. Functions
 * that take a plain descriptor borrow it, while those that take an Fd by reference close it. Part
 * files and atomic writes share one order: flush, close, rename, then sync the folder, so that a
 * crash does not leave the final name on unfinished bytes.
 */
#include "core/platform/files.hpp"

#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <random>

#include "core/platform/os_error.hpp"
#include "protocol/hex.hpp"

namespace varnel::core::inline platform {

// Without the self test, assigning an Fd to itself would close the file it should keep.
Fd& Fd::operator=(Fd&& o) noexcept {
    if (this != &o) {
        reset();
        fd_ = o.release();
    }
    return *this;
}

Fd::~Fd() { reset(); }

// Setting -1 makes a second reset harmless. An error from close is lost here, so code that must
// know of it releases the descriptor and closes it itself.
void Fd::reset() noexcept {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

Fd open_regular_file(const std::filesystem::path& path) {
    int fd;
    do {
        // O_NONBLOCK keeps a FIFO without a writer from stalling the open, and O_NOCTTY keeps a
        // terminal from becoming the controlling one.
        fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) throw os_error();
    Fd f(fd);
    struct stat st;
    // The type is asked of the open descriptor, not of the path, so the file tested is the file
    // returned.
    if (::fstat(f.get(), &st) != 0) throw os_error();
    // A folder opens for reading without an error, so its refusal has to be raised here.
    if (S_ISDIR(st.st_mode)) throw os_error(EISDIR);
    if (!S_ISREG(st.st_mode)) throw Error("not a regular file");
    return f;
}

std::optional<std::string> read_to_end(int fd, size_t limit, WhenDry dry) {
    std::string bytes;
    struct stat st;
    // The size is only a hint for reserving memory: the file may grow or be a pipe, so the loop
    // counts for itself.
    if (::fstat(fd, &st) == 0 && st.st_size > 0 && static_cast<uint64_t>(st.st_size) <= limit)
        bytes.reserve(static_cast<size_t>(st.st_size));
    char buf[1 << 16];
    for (;;) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR) continue;
            // A non-blocking descriptor with nothing to read ends the result here if the caller
            // asked for that; otherwise it is an error.
            if (errno == EAGAIN && dry == WhenDry::End) return bytes;
            throw os_error();
        }
        if (n == 0) return bytes;
        // The text never exceeds the limit, so the subtraction cannot wrap. With a limit of 10 and
        // 8 bytes held, 2 more fit but 3 give nullopt, and the bytes read so far are lost.
        if (static_cast<size_t>(n) > limit - bytes.size()) return std::nullopt;
        bytes.append(buf, static_cast<size_t>(n));
    }
}

std::optional<std::string> read_regular_file(const std::filesystem::path& path, size_t limit) {
    Fd f = open_regular_file(path);
    return read_to_end(f.get(), limit);
}

void write_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            throw os_error();
        }
        // A write may take only part of the bytes: if 4 of 10 went out, the next round offers the
        // other 6.
        bytes.remove_prefix(static_cast<size_t>(n));
    }
}

void sync_folder(const std::filesystem::path& folder) noexcept {
    int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    (void)::fsync(fd);
    ::close(fd);
}

void sync_folder_at(int dir) noexcept {
    // Opens the folder again through "." because the descriptor passed in may be an O_PATH one, as
    // in write_file_atomically, and fsync refuses those.
    int fd = ::openat(dir, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    (void)::fsync(fd);
    ::close(fd);
}

namespace {

// The mode counts only when the flags include O_CREAT.
Fd open_checked(const char* path, int flags, mode_t mode = 0) {
    int fd;
    do {
        fd = ::open(path, flags | O_CLOEXEC, mode);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) throw os_error();
    return Fd(fd);
}

}  // namespace

// Unlike open_regular_file this does not test the type, so the caller may get a folder, a FIFO or
// a device.
Fd open_for_reading(const std::filesystem::path& path) {
    return open_checked(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY);
}

Fd open_for_reading_at(int dir_fd, const char* name) {
    int fd;
    do {
        fd = ::openat(dir_fd, name, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) throw os_error();
    return Fd(fd);
}

uint64_t file_length(int fd) {
    struct stat st;
    if (::fstat(fd, &st) != 0) throw os_error();
    return static_cast<uint64_t>(st.st_size);
}

// Reads at a position without moving the descriptor's own offset. The result is shorter than asked
// when the file ends first, and empty past the end. The whole of max is allocated up front, so the
// caller must keep it reasonable.
std::string read_at(int fd, uint64_t offset, size_t max) {
    // pread takes a signed offset: one it cannot hold is the seek's own refusal.
    if (offset > static_cast<uint64_t>(INT64_MAX)) throw os_error(EINVAL);
    std::string out(max, '\0');
    size_t got = 0;
    while (got < max) {
        uint64_t at = offset + got;
        // A read that begins just below the largest offset stops there and returns what it has.
        if (at > static_cast<uint64_t>(INT64_MAX)) break;
        ssize_t n = ::pread(fd, out.data() + got, max - got, static_cast<off_t>(at));
        if (n < 0) {
            if (errno == EINTR) continue;
            throw os_error();
        }
        if (n == 0) break;
        got += static_cast<size_t>(n);
    }
    out.resize(got);
    return out;
}

void sync_and_close(Fd& file) {
    // The error is saved before close can overwrite errno. The descriptor is closed even after a
    // failed flush, so the Fd is empty afterwards in either case.
    int err = ::fsync(file.get()) == 0 ? 0 : errno;
    // close's own failure counts only when the flush went well.
    if (::close(file.release()) != 0 && err == 0 && errno != EINTR) err = errno;
    if (err != 0) throw os_error(err);
}

void create_private_folders(const std::filesystem::path& path) {
    std::filesystem::path at;
    // Walks the path from its start: /a/b gives /, /a and /a/b. Folders that exist keep their
    // mode; only new ones get 0700.
    for (const auto& piece : path) {
        at /= piece;
        struct stat st;
        if (::stat(at.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) continue;
        // EEXIST is let through because someone else may have made the folder since the stat. If
        // the name belongs to something else, the test after the loop refuses it.
        if (::mkdir(at.c_str(), 0700) != 0 && errno != EEXIST) throw os_error();
    }
    struct stat st;
    if (::stat(path.c_str(), &st) != 0) throw os_error();
    if (!S_ISDIR(st.st_mode)) throw os_error(ENOTDIR);
}

Fd open_part_file(const std::filesystem::path& path, PartOpen how) {
    // O_NONBLOCK: a FIFO under the part file's name must not stall the
    // caller before the regular-file test refuses it.
    int flags = O_NOFOLLOW | O_NONBLOCK;
    // Only CreateEmpty makes a missing file; the other two fail. O_NOFOLLOW refuses a symbolic
    // link as the last part of the path.
    switch (how) {
        case PartOpen::CreateEmpty: flags |= O_WRONLY | O_CREAT | O_TRUNC; break;
        case PartOpen::Append: flags |= O_WRONLY | O_APPEND; break;
        case PartOpen::Existing: flags |= O_RDONLY; break;
    }
    Fd f = open_checked(path.c_str(), flags, 0600);
    struct stat st;
    if (::fstat(f.get(), &st) != 0) throw os_error();
    if (!S_ISREG(st.st_mode)) throw Error("the part file is not a regular file");
    return f;
}

namespace {

// The one order of a finish: bytes durable, then the name, then the folder
// that holds the name.
template <class Name, class SyncFolder> void finish(Fd& file, const Name& name, const SyncFolder& sync) {
    // Each step runs only if the one before did not throw, so a failed flush leaves the bytes
    // under the part name.
    sync_and_close(file);
    name();
    sync();
}

}  // namespace

void finish_part_file(const std::filesystem::path& part, const std::filesystem::path& finished) {
    // Read-only is enough: fsync flushes the file's data whichever descriptor wrote it.
    Fd file = open_part_file(part, PartOpen::Existing);
    finish(
        file, [&] { if (::rename(part.c_str(), finished.c_str()) != 0) throw os_error(); },
        [&] { sync_folder(finished.parent_path()); });
}

// The callback gives the file its name and must throw if it cannot, or the finish passes for a
// success.
void finish_part_file(Fd& file, const std::filesystem::path& folder, const std::function<void()>& name) {
    finish(file, name, [&] { sync_folder(folder); });
}

void finish_part_file_at(int dir, const std::string& part, const std::string& name, Fd& file) {
    finish(
        file, [&] { if (::renameat(dir, part.c_str(), dir, name.c_str()) != 0) throw os_error(); },
        [&] { sync_folder_at(dir); });
}

// Hashes from the descriptor's current offset to the end, and the size counts the same bytes. For
// a whole file the offset must be at the start.
FileDigest sha256_file(int fd) {
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    if (!ctx || !EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr)) throw Error("SHA-256 is not available");
    std::string buf(1 << 16, '\0');
    FileDigest out;
    for (;;) {
        ssize_t n = ::read(fd, buf.data(), buf.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            throw os_error();
        }
        if (n == 0) break;
        EVP_DigestUpdate(ctx.get(), buf.data(), static_cast<size_t>(n));
        out.size += static_cast<uint64_t>(n);
    }
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned len = 0;
    if (!EVP_DigestFinal_ex(ctx.get(), md, &len)) throw Error("SHA-256 is not available");
    out.sha256 = protocol::lower_hex(md, len);
    return out;
}

// The line keeps its "\n", so an empty line still returns true. A longer line comes in pieces:
// with a limit of 4, "abcdef\n" gives "abcd", then "ef\n". Reading ahead leaves the descriptor's
// offset beyond the line returned.
bool LineReader::read_line(std::string& line, size_t limit) {
    line.clear();
    while (line.size() < limit) {
        if (pos_ == end_) {
            ssize_t n;
            do {
                n = ::read(fd_, buf_.data(), buf_.size());
            } while (n < 0 && errno == EINTR);
            if (n < 0) throw os_error();
            // At the end of the file a last line without "\n" is still returned; the call after it
            // answers false.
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

namespace {

std::string random_suffix() {
    // One generator per thread, so no lock is needed. The 64-bit number fills 16 hex digits, and
    // the buffer has one more byte for the terminator.
    static thread_local std::mt19937_64 rng{std::random_device{}()};
    char buf[17];
    std::snprintf(buf, sizeof buf, "%016llx", static_cast<unsigned long long>(rng()));
    return buf;
}

}  // namespace

void write_file_atomically(const std::filesystem::path& path, std::string_view bytes, mode_t mode,
                           const struct stat* like) {
    std::filesystem::path dir = path.parent_path();
    // A bare file name has an empty parent, which open would refuse.
    if (dir.empty()) dir = ".";
    // O_PATH is enough for the openat and renameat that follow and needs no read permission on the
    // folder.
    Fd d(::open(dir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!d) throw os_error();
    write_file_atomically_at(d.get(), path.filename().string(), bytes, mode, like);
}

void write_file_atomically_at(int dir, const std::string& name, std::string_view bytes, mode_t mode,
                              const struct stat* like) {
    std::string temp;
    Fd out;
    // Only a name already taken is tried again, with a new suffix; the tenth collision throws.
    for (int tries = 0; !out; ++tries) {
        // The temporary file lies in the target's own folder because a rename cannot cross file
        // systems.
        temp = "." + name + "." + random_suffix() + ".tmp";
        // O_EXCL and O_NOFOLLOW: a name planted in the folder is never followed.
        int fd = ::openat(dir, temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, like ? 0600 : mode);
        if (fd >= 0) out = Fd(fd);
        else if (errno != EEXIST || tries > 8) throw os_error();
    }
    try {
        // With a model file the mode argument is unused: the file starts as 0600 and takes the
        // model's mode through fchmod, which the umask does not touch.
        if (like) {
            if (::fchmod(out.get(), like->st_mode & 07777) != 0) throw os_error();
            // Giving a file away needs privileges; without them it stays ours.
            if (::fchown(out.get(), like->st_uid, like->st_gid) != 0 && errno != EPERM) throw os_error();
        }
        write_all(out.get(), bytes);
        // Flushed before the rename, or a crash could leave the name on a file without its bytes.
        if (::fsync(out.get()) != 0) throw os_error();
        if (::close(out.release()) != 0 && errno != EINTR) throw os_error();
        // Replaces an existing file in one step, so a reader opens either the old content or the
        // new.
        if (::renameat(dir, temp.c_str(), dir, name.c_str()) != 0) throw os_error();
    } catch (...) {
        ::unlinkat(dir, temp.c_str(), 0);
        // The temporary file is gone by now and the old file under the name is unchanged; the
        // caller gets the first error.
        throw;
    }
    // The rename is only durable once the folder is.
    sync_folder_at(dir);
}

}  // namespace varnel::core::platform
