// The bridge's token and its announcement file; kept apart from the listener
// so that only listener.cpp instantiates Beast.
#include <errno.h>
#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "core/platform/files.hpp"
#include "core/platform/os_error.hpp"
#include "core/session/status.hpp"
#include "desktop/bridge/listener.hpp"
#include "protocol/error.hpp"
#include "protocol/hex.hpp"
#include "protocol/json.hpp"

namespace fs = std::filesystem;

namespace varnel::desktop::bridge {

namespace {

Error failed(const std::string& what, int err) { return Error(what + ": " + core::os_error_text(err)); }

// Each missing folder down to `folder` is made 0700; folders that exist keep their mode.
void make_private_folders(const fs::path& folder) {
    fs::path at;
    for (const auto& part : folder) {
        at /= part;
        if (::mkdir(at.c_str(), 0700) != 0 && errno != EEXIST) throw failed("create " + at.string(), errno);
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
            throw failed("random source", errno);
        }
        got += static_cast<size_t>(n);
    }
    return protocol::lower_hex(bytes, sizeof bytes);
}

void write_bridge_file(const fs::path& folder, uint32_t pid, uint16_t port, const std::string& token) {
    // The keys come out in byte order, which is the file's order.
    json::Object fields;
    fields.set("pid", uint64_t{pid});
    fields.set("port", uint64_t{port});
    fields.set("token", token);
    fields.set("version", std::string(core::build_version()));
    const std::string text = json::to_string(json::Value(std::move(fields)));
    make_private_folders(folder);
    const fs::path file = folder / "bridge.json";
    try {
        core::write_file_atomically(file, text, 0600);
    } catch (const core::OsError& e) {
        throw failed("write " + file.string(), e.code());
    }
}

}  // namespace varnel::desktop::bridge
