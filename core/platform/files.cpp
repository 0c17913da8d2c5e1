#include "core/platform/files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <random>

#include "core/platform/os_error.hpp"

namespace varnel::core {

Fd& Fd::operator=(Fd&& o) noexcept {
    if (this != &o) {
        reset();
        fd_ = o.release();
    }
    return *this;
}

Fd::~Fd() { reset(); }

void Fd::reset() noexcept {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

Fd open_regular_file(const std::filesystem::path& path) {
    int fd;
    do {
        fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) throw os_error();
    Fd f(fd);
    struct stat st;
    if (::fstat(f.get(), &st) != 0) throw os_error();
    if (S_ISDIR(st.st_mode)) throw os_error(EISDIR);
    if (!S_ISREG(st.st_mode)) throw Error("not a regular file");
    return f;
}

std::optional<std::string> read_to_end(int fd, size_t limit) {
    std::string bytes;
    struct stat st;
    if (::fstat(fd, &st) == 0 && st.st_size > 0 && static_cast<uint64_t>(st.st_size) <= limit)
        bytes.reserve(static_cast<size_t>(st.st_size));
    char buf[1 << 16];
    for (;;) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR) continue;
            throw os_error();
        }
        if (n == 0) return bytes;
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
        bytes.remove_prefix(static_cast<size_t>(n));
    }
}

void sync_folder(const std::filesystem::path& folder) noexcept {
    int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    (void)::fsync(fd);
    ::close(fd);
}

namespace {

std::string random_suffix() {
    static thread_local std::mt19937_64 rng{std::random_device{}()};
    char buf[17];
    std::snprintf(buf, sizeof buf, "%016llx", static_cast<unsigned long long>(rng()));
    return buf;
}

}  // namespace

void write_file_atomically(const std::filesystem::path& path, std::string_view bytes, mode_t mode,
                           const struct stat* like) {
    std::filesystem::path dir = path.parent_path();
    if (dir.empty()) dir = ".";
    Fd d(::open(dir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!d) throw os_error();
    write_file_atomically_at(d.get(), path.filename().string(), bytes, mode, like);
}

void write_file_atomically_at(int dir, const std::string& name, std::string_view bytes, mode_t mode,
                              const struct stat* like) {
    std::string temp;
    Fd out;
    for (int tries = 0; !out; ++tries) {
        temp = "." + name + "." + random_suffix() + ".tmp";
        // O_EXCL and O_NOFOLLOW: a name planted in the folder is never followed.
        int fd = ::openat(dir, temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, like ? 0600 : mode);
        if (fd >= 0) out = Fd(fd);
        else if (errno != EEXIST || tries > 8) throw os_error();
    }
    try {
        if (like) {
            if (::fchmod(out.get(), like->st_mode & 07777) != 0) throw os_error();
            // Giving a file away needs privileges; without them it stays ours.
            if (::fchown(out.get(), like->st_uid, like->st_gid) != 0 && errno != EPERM) throw os_error();
        }
        write_all(out.get(), bytes);
        if (::fsync(out.get()) != 0) throw os_error();
        if (::close(out.release()) != 0 && errno != EINTR) throw os_error();
        if (::renameat(dir, temp.c_str(), dir, name.c_str()) != 0) throw os_error();
    } catch (...) {
        ::unlinkat(dir, temp.c_str(), 0);
        throw;
    }
    // The rename is only durable once the folder is; some file systems
    // cannot sync a folder, which is no reason to report the write failed.
    int dfd = ::openat(dir, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd >= 0) {
        (void)::fsync(dfd);
        ::close(dfd);
    }
}

}  // namespace varnel::core
