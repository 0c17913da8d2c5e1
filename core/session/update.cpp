#include "core/session/update.hpp"

#include <fcntl.h>
#include <openssl/evp.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <mutex>

#include "core/session/session.hpp"
#include "core/session/status.hpp"
#include "protocol/error.hpp"
#include "protocol/identity.hpp"
#include "protocol/utf8.hpp"


namespace varnel::core {

namespace {

std::mutex g_release_mutex;
std::optional<Manifest> g_release;  // the last verified newer manifest

bool equal_ignoring_ascii_case(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
    for (size_t i = 0; i < a.size(); ++i)
        if (lower(a[i]) != lower(b[i])) return false;
    return true;
}

struct MdCtx {
    EVP_MD_CTX* p = EVP_MD_CTX_new();
    MdCtx(const MdCtx&) = delete;
    MdCtx() = default;
    ~MdCtx() { EVP_MD_CTX_free(p); }
};

// SHA-256 of the file as lower-case hex, read in pieces so size costs no memory.
std::string file_sha256(const std::filesystem::path& path) {
    auto fail = [&] { return Error("reading " + path.string()); };
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) throw fail();
    MdCtx ctx;
    if (!ctx.p || !EVP_DigestInit_ex(ctx.p, EVP_sha256(), nullptr)) {
        ::close(fd);
        throw Error("SHA-256 failed");
    }
    std::unique_ptr<char[]> buf(new char[1 << 20]);
    for (;;) {
        ssize_t r = ::read(fd, buf.get(), 1 << 20);
        if (r < 0 && errno == EINTR) continue;
        if (r < 0) {
            ::close(fd);
            throw fail();
        }
        if (r == 0) break;
        EVP_DigestUpdate(ctx.p, buf.get(), static_cast<size_t>(r));
    }
    ::close(fd);
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    EVP_DigestFinal_ex(ctx.p, md, &len);
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    for (unsigned i = 0; i < len; ++i) {
        out += kHex[md[i] >> 4];
        out += kHex[md[i] & 15];
    }
    return out;
}

}  // namespace


std::optional<Manifest> verify_release_notice(std::string_view key_text, const std::string& manifest,
                                              std::string_view signature) {
    std::string_view key = protocol::trim_unicode_space(key_text);
    if (key.empty()) throw Error(std::string(kNoReleaseKeyText));
    if (!protocol::verify_signature_base64(key, manifest, protocol::trim_unicode_space(signature)))
        throw Error("release signature does not verify");
    Manifest m = parse_manifest(manifest);
    if (!compare_versions(m.version, build_version())) return std::nullopt;
    std::lock_guard lock(g_release_mutex);
    g_release = m;
    return m;
}

std::optional<Manifest> verified_release() {
    std::lock_guard lock(g_release_mutex);
    return g_release;
}

void clear_verified_release() {
    std::lock_guard lock(g_release_mutex);
    g_release.reset();
}

void install_release_verifier() {
    set_release_verifier([](const std::string& manifest, const std::string& signature) -> std::optional<UpdateNotice> {
        std::optional<Manifest> m = verify_release_notice(release_public_key(), manifest, signature);
        if (!m) return std::nullopt;
        UpdateNotice notice;
        notice.version = m->version;
        notice.notes = m->notes;
        if (auto a = pick_release_artifact(*m)) notice.artifact = artifact_to_value(*a);
        notice.platform = std::string(release_platform());
        return notice;
    });
}

void check_update_file(const std::filesystem::path& path, const Manifest& m) {
    std::optional<Artifact> a = pick_release_artifact(m);
    if (!a) throw Error("release " + m.version + " has no build for " + std::string(release_platform()));
    std::string digest = file_sha256(path);
    if (!equal_ignoring_ascii_case(digest, protocol::trim_unicode_space(a->sha256)))
        throw Error("SHA-256 mismatch: file is " + digest + ", the signed manifest says " + a->sha256);
}

std::string verified_update_file(std::string_view path) {
    std::filesystem::path file(std::string(protocol::trim_unicode_space(path)));
    std::optional<Manifest> m = verified_release();
    if (!m) throw Error("no verified update notice yet");
    check_update_file(file, *m);
    return "OK \xE2\x80\x94 this file is the signed " + m->version + " build for this computer. Install it yourself.";
}

}  // namespace varnel::core
