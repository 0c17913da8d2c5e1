// The bridge's token and its announcement file; kept apart from the listener
// so that only listener.cpp instantiates Beast.
#include <errno.h>
#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "core/session/status.hpp"
#include "desktop/bridge/listener.hpp"
#include "protocol/error.hpp"
#include "protocol/json.hpp"

namespace fs = std::filesystem;

namespace varnel::desktop::bridge {

namespace {

Error os_error(const std::string& what, int err) { return Error(what + ": " + std::strerror(err)); }

// Each missing folder down to `folder` is made 0700; folders that exist keep their mode.
void make_private_folders(const fs::path& folder) {
    fs::path at;
    for (const auto& part : folder) {
        at /= part;
        if (::mkdir(at.c_str(), 0700) != 0 && errno != EEXIST) throw os_error("create " + at.string(), errno);
    }
}

void write_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            throw os_error("write", errno);
        }
        bytes.remove_prefix(static_cast<size_t>(n));
    }
}

}  // namespace

std::string make_bridge_token() {
    unsigned char bytes[32];
    size_t got = 0;
    while (got < sizeof bytes) {
        ssize_t n = ::getrandom(bytes + got, sizeof bytes - got, 0);
        if (n < 0) {
            if (errno == EINTR) continue;
            throw os_error("random source", errno);
        }
        got += static_cast<size_t>(n);
    }
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    out.reserve(64);
    for (unsigned char b : bytes) {
        out += kHex[b >> 4];
        out += kHex[b & 15];
    }
    return out;
}

void write_bridge_file(const fs::path& folder, uint32_t pid, uint16_t port, const std::string& token) {
    // The keys come out in byte order, which is the file's order.
    const std::string text = json::to_string(json::Value(json::Object{
        {"pid", uint64_t{pid}}, {"port", uint64_t{port}}, {"token", token}, {"version", core::kBuildVersion}}));
    make_private_folders(folder);
    std::string tmp = (folder / ".bridge.json.XXXXXX").string();
    int fd = ::mkostemp(tmp.data(), O_CLOEXEC);  // created 0600
    if (fd < 0) throw os_error("create " + tmp, errno);
    try {
        write_all(fd, text);
        if (::fsync(fd) != 0) throw os_error("sync " + tmp, errno);
        int c = ::close(fd);
        fd = -1;
        if (c != 0) throw os_error("close " + tmp, errno);
        if (::rename(tmp.c_str(), (folder / "bridge.json").c_str()) != 0) throw os_error("rename " + tmp, errno);
    } catch (...) {
        if (fd >= 0) ::close(fd);
        ::unlink(tmp.c_str());
        throw;
    }
    // The rename itself on stable storage; a folder that cannot be synced is no reason to fail.
    if (int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); dir >= 0) {
        ::fsync(dir);
        ::close(dir);
    }
}

}  // namespace varnel::desktop::bridge
