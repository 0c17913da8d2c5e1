/*
 * Checks signed release notices and, later, a downloaded file against the last one accepted. The
 * verifier installed here takes a manifest and signature from the session, and a newer release
 * goes both into g_release and back to the session as a notice. verified_update_file then copies
 * that kept manifest and compares the file's hash with it, so it fails until a notice has been
 * accepted. Until install_release_verifier runs, the session answers every notice with the text
 * for a build without a key.
 */
#include "core/session/release_notice.hpp"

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


namespace varnel::core::inline session {

namespace {

// Guards g_release only. session.cpp has a mutex of the same name, but both are local to their
// units and unrelated.
std::mutex g_release_mutex;
std::optional<Manifest> g_release;  // the last verified newer manifest

// SHA-256 of the file as lower-case hex.
std::string file_sha256(const std::filesystem::path& path) {
    try {
        Fd file = open_for_reading(path);
        return sha256_file(file.get()).sha256;
    } catch (const OsError&) {
        // The system's reason is dropped here; the caller learns only which path could not be
        // read.
        throw Error("reading " + path.string());
    }
}

}  // namespace


std::optional<Manifest> verify_release_notice(std::string_view key_text, const std::string& manifest,
                                              std::string_view signature) {
    std::string_view key = protocol::trim_unicode_space(key_text);
    if (key.empty()) throw Error(std::string(kNoReleaseKeyText));
    // The signature covers the raw manifest bytes and is checked before parsing, so the JSON
    // reader gets only text the key has signed.
    if (!protocol::verify_signature_base64(key, manifest, protocol::trim_unicode_space(signature)))
        throw Error("release signature does not verify");
    Manifest m = parse_manifest(manifest);
    // Returning before the lock leaves an earlier kept manifest in place.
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
        // A manifest without a build for this platform still makes a notice, with its artifact
        // left unset.
        if (auto a = pick_release_artifact(*m)) notice.artifact = artifact_to_value(*a);
        notice.platform = std::string(release_platform());
        return notice;
    });
}

void check_update_file(const std::filesystem::path& path, const Manifest& m) {
    std::optional<Artifact> a = pick_release_artifact(m);
    if (!a) throw Error("release " + m.version + " has no build for " + std::string(release_platform()));
    std::string digest = file_sha256(path);
    // Our digest is lower-case, but the manifest may write its value in capitals or with white
    // space around it.
    if (!protocol::equal_ignoring_ascii_case(digest, protocol::trim_unicode_space(a->sha256)))
        throw Error("SHA-256 mismatch: file is " + digest + ", the signed manifest says " + a->sha256);
}

std::string verified_update_file(std::string_view path) {
    std::filesystem::path file(std::string(protocol::trim_unicode_space(path)));
    // A copy, so a notice that arrives while the file is hashed changes neither the hash compared
    // nor the version named below.
    std::optional<Manifest> m = verified_release();
    if (!m) throw Error("no verified update notice yet");
    check_update_file(file, *m);
    return "OK \xE2\x80\x94 this file is the signed " + m->version + " build for this computer. Install it yourself.";
}

}  // namespace varnel::core::session
