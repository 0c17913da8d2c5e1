/*
 * Reads files as base64 and takes whole files in parts, with the file work done on the blocking
 * pool. Each call resolves its path anew and no transfer state is kept in memory: a download is
 * driven by the caller's offset, and an upload by the size of a hidden part file beside the
 * target. An upload must start at offset 0, which asks for consent and creates the part file, and
 * ends with the part marked `last`, which puts the file under its real name.
 */
#include "core/tools/bytes.hpp"

#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <filesystem>
#include <optional>

#include "core/tools/consent_gate.hpp"
#include "core/tools/paths.hpp"
#include "core/platform/files.hpp"
#include "core/platform/os_error.hpp"
#include "core/base/runtime.hpp"
#include "core/tools/tools.hpp"
#include "protocol/ascii.hpp"
#include "protocol/base64.hpp"
#include "protocol/hex.hpp"

namespace varnel::core::inline tools {
namespace fs = std::filesystem;

namespace {

// Counted in decoded bytes; the base64 text of a full part is about a third longer.
constexpr size_t kPartLimit = 1'048'576;
constexpr size_t kPreviewLimit = 3'072;
constexpr uint64_t kPictureLimit = 4'194'304;

// Opens for reading without ever blocking on a FIFO or a device, and gives
// the opened file's attributes.
Fd open_for_read(const ToolPath& p, struct stat& st) {
    Fd f = p.open(O_RDONLY | O_NONBLOCK);
    // The attributes come from the open descriptor, not from the path, so type and size belong to
    // the very file that is read even if the name is replaced meanwhile.
    if (::fstat(f.get(), &st) != 0) throw os_error();
    return f;
}

// Writes all of `data` at `offset`.
void write_all_at(int fd, std::string_view data, uint64_t offset) {
    size_t done = 0;
    while (done < data.size()) {
        ssize_t n = ::pwrite(fd, data.data() + done, data.size() - done, static_cast<off_t>(offset + done));
        if (n < 0) {
            if (errno == EINTR) continue;
            throw os_error();
        }
        // pwrite may take fewer bytes than given, so the loop goes on from where it stopped; an
        // interrupted call wrote nothing and is simply repeated.
        done += static_cast<size_t>(n);
    }
}

// Times before 1970 are reported as 0, so the value is never negative.
int64_t modified_seconds(const struct stat& st) { return st.st_mtim.tv_sec < 0 ? 0 : st.st_mtim.tv_sec; }

const char* const kNotBeingWritten = "this file is not being written; send it again from the start";

}  // namespace

std::string media_type_for(std::string_view path) {
    auto dot = path.rfind('.');
    // Without a dot the whole path counts as the extension, so a file named just "png" is a
    // picture. A dot in a folder name, as in "a.d/readme", gives "d/readme", which matches nothing
    // and ends as application/octet-stream.
    const std::string ext = protocol::ascii_lower(dot == std::string_view::npos ? path : path.substr(dot + 1));
    if (ext == "png") return "image/png";
    if (ext == "jpg" || ext == "jpeg") return "image/jpeg";
    if (ext == "gif") return "image/gif";
    if (ext == "webp") return "image/webp";
    if (ext == "json") return "application/json";
    if (ext == "md" || ext == "txt") return "text/plain";
    return "application/octet-stream";
}

std::string sha256_hex(std::string_view bytes) {
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    if (!EVP_Digest(bytes.data(), bytes.size(), md, &len, EVP_sha256(), nullptr)) throw Error("SHA-256 failed");
    return protocol::lower_hex(md, len);
}

boost::asio::awaitable<json::Value> read_bytes_tool(const ToolCall& call) {
    std::string path_arg = require_str_arg(call.arguments, "path");
    // `call` is held by reference, so the caller must keep it alive until the awaited work is
    // done.
    auto work = [&call, path_arg]() -> json::Value {
        ToolPath p = ToolPath::resolve(call, path_arg, false);
        std::string media = media_type_for(path_arg);
        bool picture = media.starts_with("image/");
        struct stat st {};
        Fd f = open_for_read(p, st);
        uint64_t len = static_cast<uint64_t>(st.st_size);
        // Checked before reading, so an oversized picture is never loaded. Pictures are refused
        // rather than cut, while other files are cut to the preview size.
        if (picture && len > kPictureLimit)
            throw Error("image is " + std::to_string(len) + " bytes; the limit is " + std::to_string(kPictureLimit));
        std::string bytes;
        if (S_ISREG(st.st_mode)) {
            bytes = read_at(f.get(), 0, picture ? len : std::min<uint64_t>(len, kPreviewLimit));
        } else {
            // Not a regular file: read what the system gives (a folder fails with its own text).
            char buf[kPreviewLimit];
            ssize_t n = ::read(f.get(), buf, sizeof buf);
            if (n < 0) throw os_error();
            bytes.assign(buf, static_cast<size_t>(n));
            // Devices and pipes often report a size of 0; raising `len` to what was read keeps it
            // from being smaller than the data.
            len = std::max<uint64_t>(len, bytes.size());
        }
        json::Value out = json::Value::object();
        out["base64"] = protocol::base64_encode(bytes);
        out["len"] = len;
        out["media_type"] = media;
        // A text file of 10,000 bytes gives 3,072 bytes of data, `len` 10,000 and this flag.
        if (bytes.size() < len) out["truncated"] = true;
        return out;
    };
    co_return co_await run_blocking(std::move(work));
}

boost::asio::awaitable<json::Value> bytes_get_tool(const ToolCall& call) {
    std::string path_arg = require_str_arg(call.arguments, "path");
    auto work = [&call, path_arg]() -> json::Value {
        ToolPath p = ToolPath::resolve(call, path_arg, false);
        uint64_t offset = u64_arg(call.arguments, "offset").value_or(0);
        struct stat st {};
        Fd f = open_for_read(p, st);
        if (!S_ISREG(st.st_mode)) throw Error("not a file");
        uint64_t size = static_cast<uint64_t>(st.st_size);
        // An offset equal to the size is allowed and gives an empty part with `last` set, which is
        // also how an empty file is answered.
        if (offset > size) throw Error("the file changed while it was being read");
        std::string part = read_at(f.get(), offset, static_cast<size_t>(std::min<uint64_t>(kPartLimit, size - offset)));
        json::Value out = json::Value::object();
        out["at"] = modified_seconds(st);
        out["data"] = protocol::base64_encode(part);
        // A file of 2,500,000 bytes takes three calls, at offsets 0, 1,048,576 and 2,097,152; the
        // third gives 402,848 bytes and reaches the end.
        out["last"] = offset + part.size() >= size;
        out["offset"] = offset;
        out["size"] = size;
        out["sum"] = sha256_hex(part);
        return out;
    };
    co_return co_await run_blocking(std::move(work));
}

boost::asio::awaitable<json::Value> bytes_put_tool(const ToolCall& call) {
    struct Checked {
        ToolPath target;
        std::string data;
    };
    std::string path_arg = require_str_arg(call.arguments, "path");
    uint64_t offset = 0;
    // The references to the coroutine's own variables hold because it waits for this work;
    // `offset` is set in here and read only afterwards.
    auto check = [&call, &path_arg, &offset]() -> Checked {
        Checked k;
        k.target = ToolPath::resolve(call, path_arg, true);
        offset = u64_arg(call.arguments, "offset").value_or(0);
        std::string b64 = require_str_arg(call.arguments, "data");
        auto decoded = protocol::base64_decode(b64);
        if (!decoded) throw Error("a part is not base64");
        if (decoded->size() > kPartLimit) throw Error("a part is at most 1 MB");
        auto sum = opt_str_arg(call.arguments, "sum");
        // A missing checksum is refused like a wrong one, before the owner is asked and before
        // anything is written.
        if (!sum || *sum != sha256_hex(*decoded)) throw Error("a part arrived damaged; send it again");
        if (k.target.path().filename().empty()) throw Error("name a file");
        k.data = std::move(*decoded);
        return k;
    };
    Checked c = co_await run_blocking(std::move(check));

    // The owner is asked once per upload. Later parts can only add to a part file that already
    // exists, since O_CREAT is given at offset 0 alone.
    if (offset == 0) {
        uint64_t size = u64_arg(call.arguments, "size").value_or(c.data.size());
        std::string summary = "write " + path_arg + " (" + std::to_string(size) + " bytes, from the cloud)";
        co_await ask_consent(call.consent, "fs_write", std::move(summary));
    }

    auto write = [&call, &c, &path_arg, offset]() -> json::Value {
        // The part file and the rename stay in the folder found beneath the
        // root at this call, whatever its name leads to by then.
        ToolPath::Parent dir;
        try {
            dir = c.target.open_parent(offset == 0, false);
        } catch (const OsError&) {
            if (offset == 0) throw;
            throw Error(kNotBeingWritten);  // its folder went away: so did the part file
        }
        if (dir.name.empty()) throw Error("name a file");
        std::string part_file = "." + dir.name + ".quarnpart";
        // Drops what an earlier, unfinished upload left, so the new one starts with a fresh file.
        // The result is ignored because usually nothing is there.
        if (offset == 0) ::unlinkat(dir.dir.get(), part_file.c_str(), 0);
        // Never through a link, and only a regular file: a planted link must not redirect the write.
        int flags = O_WRONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | (offset == 0 ? O_CREAT : 0);
        Fd f(::openat(dir.dir.get(), part_file.c_str(), flags, 0644));
        struct stat st {};
        if (!f || ::fstat(f.get(), &st) != 0 || !S_ISREG(st.st_mode)) throw Error(kNotBeingWritten);
        uint64_t have = static_cast<uint64_t>(st.st_size);
        json::Value out = json::Value::object();
        // A part would leave a gap, so nothing is written and the sender learns where to go on:
        // with 1,048,576 bytes held and a part for 2,097,152, `next` is 1,048,576.
        if (have < offset) {
            out["next"] = have;
            return out;
        }
        // When more is held than `offset`, this part was sent before, perhaps because the answer
        // got lost. Cutting back first makes repeating it harmless and leaves no old bytes behind
        // it.
        if (::ftruncate(f.get(), static_cast<off_t>(offset)) != 0) throw os_error();
        write_all_at(f.get(), c.data, offset);
        // Flushed before answering, so `next` or `written` is not reported for data still only in
        // the cache.
        if (::fsync(f.get()) != 0) throw os_error();
        uint64_t end = offset + c.data.size();
        if (bool_arg(call.arguments, "last")) {
            // Up to here only the part file was written, so an upload that stops early leaves an
            // existing target's content as it was.
            finish_part_file_at(dir.dir.get(), part_file, dir.name, f);
            out["path"] = path_arg;
            out["written"] = end;
            return out;
        }
        out["next"] = end;
        return out;
    };
    co_return co_await run_blocking(std::move(write));
}

}  // namespace varnel::core::tools
