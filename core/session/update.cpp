/*
 * Checks a signed release manifest and, later, a file on disk against it. verify_release_notice
 * tests the signature, parses the text and stores a manifest newer than the running build in
 * g_release; verified_update_file takes it from there and compares the file's SHA-256 with the
 * digest listed for this platform. A notice must therefore have been accepted before any file can
 * be judged. install_release_verifier registers the first half as a callback that returns an
 * UpdateNotice. g_release_mutex guards the stored manifest, and nothing here downloads or installs
 * a build.
 */
#include "core/session/update.hpp"

#include <memory>
#include <mutex>

#include "core/platform/files.hpp"
#include "core/platform/os_error.hpp"
#include "core/session/session.hpp"
#include "core/session/status.hpp"
#include "protocol/ascii.hpp"
#include "protocol/error.hpp"
#include "protocol/identity.hpp"
#include "protocol/utf8.hpp"

#ifndef VARNEL_RELEASE_KEY
#define VARNEL_RELEASE_KEY ""
#endif

namespace varnel::json {
// These names are the JSON keys that parse_manifest reads through record_from_text, so renaming
// one changes the manifest format.
template <> struct Describe<core::Artifact> {
    static constexpr std::string_view expecting = "struct Artifact";
    static inline const auto fields = std::make_tuple(field("platform", &core::Artifact::platform),
                                                      field("url", &core::Artifact::url),
                                                      field("sha256", &core::Artifact::sha256));
};
template <> struct Describe<core::Manifest> {
    static constexpr std::string_view expecting = "struct Manifest";
    static inline const auto fields = std::make_tuple(
        field("version", &core::Manifest::version), field("protocol", &core::Manifest::protocol),
        field("notes", &core::Manifest::notes), field("artifacts", &core::Manifest::artifacts));
};
}  // namespace varnel::json

namespace varnel::core {

namespace {

std::mutex g_release_mutex;
// A notice that fails, or is not newer, leaves the earlier value in place.
std::optional<Manifest> g_release;  // the last verified newer manifest

// A bad piece counts 0, as does one past 64 bits.
uint64_t version_piece(std::string_view s) {
    // Only one sign is dropped: "+5" is 5, "++5" is 0.
    if (!s.empty() && s.front() == '+') s.remove_prefix(1);
    if (s.empty()) return 0;
    uint64_t n = 0;
    for (char c : s) {
        if (c < '0' || c > '9') return 0;
        uint64_t d = static_cast<uint64_t>(c - '0');
        // Tested before multiplying, since unsigned overflow would wrap silently: n * 10 + d fits
        // exactly when n <= (UINT64_MAX - d) / 10.
        if (n > (UINT64_MAX - d) / 10) return 0;
        n = n * 10 + d;
    }
    return n;
}

// Splits at dots and always gives at least one piece: "v1.2.0" becomes {1, 2, 0}, "1..2" becomes
// {1, 0, 2} and an empty text {0}. A suffix spoils its own piece only, so "1.2.3-rc1" becomes {1,
// 2, 0}.
std::vector<uint64_t> version_pieces(std::string_view v) {
    while (!v.empty() && v.front() == 'v') v.remove_prefix(1);
    std::vector<uint64_t> out;
    for (;;) {
        size_t dot = v.find('.');
        out.push_back(version_piece(v.substr(0, dot)));
        if (dot == std::string_view::npos) return out;
        v.remove_prefix(dot + 1);
    }
}

// SHA-256 of the file as lower-case hex.
std::string file_sha256(const std::filesystem::path& path) {
    try {
        Fd file = open_for_reading(path);
        return sha256_file(file.get()).sha256;
    } catch (const OsError&) {
        throw Error("reading " + path.string());
    }
}

}  // namespace

std::string_view release_platform() { return "linux-x86_64"; }

std::string_view release_public_key() { return VARNEL_RELEASE_KEY; }

Manifest parse_manifest(std::string_view text) {
    try {
        return json::record_from_text<Manifest>(text);
    } catch (const json::ParseError& e) {
        throw Error(e.what()).context("parsing release manifest");
    }
}

// True only when `a` is strictly newer. Pieces compare as numbers, so "1.10" beats "1.9", and
// missing ones count as 0, so "1.2" and "1.2.0" are equal and give false.
bool compare_versions(std::string_view a, std::string_view b) {
    std::vector<uint64_t> x = version_pieces(a), y = version_pieces(b);
    for (size_t i = 0; i < std::max(x.size(), y.size()); ++i) {
        uint64_t p = i < x.size() ? x[i] : 0, q = i < y.size() ? y[i] : 0;
        if (p != q) return p > q;
    }
    return false;
}

// The first entry wins when the manifest lists the platform twice.
std::optional<Artifact> pick_release_artifact(const Manifest& m) {
    for (const auto& a : m.artifacts)
        if (a.platform == release_platform()) return a;
    return std::nullopt;
}

json::Value artifact_to_value(const Artifact& a) {
    return json::Object{{"platform", a.platform}, {"sha256", a.sha256}, {"url", a.url}};
}

std::optional<Manifest> verify_release_notice(std::string_view key_text, const std::string& manifest,
                                              std::string_view signature) {
    std::string_view key = protocol::trim_unicode_space(key_text);
    if (key.empty()) throw Error(std::string(kNoReleaseKeyText));
    // Key and signature are trimmed but the manifest is not, because the signature covers its
    // exact bytes. Parsing waits until this has passed.
    if (!protocol::verify_signature_base64(key, manifest, protocol::trim_unicode_space(signature)))
        throw Error("release signature does not verify");
    Manifest m = parse_manifest(manifest);
    // A valid signature is not enough: a manifest for the same or an older version gives none and
    // is not stored.
    if (!compare_versions(m.version, build_version())) return std::nullopt;
    std::lock_guard lock(g_release_mutex);
    g_release = m;
    return m;
}

std::optional<Manifest> verified_release() {
    std::lock_guard lock(g_release_mutex);
    // Copies under the lock, so the caller's manifest is unaffected when a later notice replaces
    // the stored one.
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
        // A release without a build for this platform still produces a notice, with no artifact
        // filled in; check_update_file then refuses any file for it.
        if (auto a = pick_release_artifact(*m)) notice.artifact = artifact_to_value(*a);
        notice.platform = std::string(release_platform());
        return notice;
    });
}

void check_update_file(const std::filesystem::path& path, const Manifest& m) {
    std::optional<Artifact> a = pick_release_artifact(m);
    if (!a) throw Error("release " + m.version + " has no build for " + std::string(release_platform()));
    std::string digest = file_sha256(path);
    if (!protocol::equal_ignoring_ascii_case(digest, protocol::trim_unicode_space(a->sha256)))
        throw Error("SHA-256 mismatch: file is " + digest + ", the signed manifest says " + a->sha256);
}

std::string verified_update_file(std::string_view path) {
    std::filesystem::path file(std::string(protocol::trim_unicode_space(path)));
    std::optional<Manifest> m = verified_release();
    if (!m) throw Error("no verified update notice yet");
    // Throws on any mismatch, so the text below is reached only when the digests agree.
    check_update_file(file, *m);
    return "OK \xE2\x80\x94 this file is the signed " + m->version + " build for this computer. Install it yourself.";
}

}  // namespace varnel::core
