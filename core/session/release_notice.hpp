#pragma once
// Release notices: a manifest signed with the release key, checked, compared
// with our own version and kept when it names a newer release; and the check
// of an installer file against the kept manifest.
//
// Threads: any thread. The kept manifest sits behind one mutex held only to
// copy it in or out, never while a file is read or hashed. check_update_file
// and verified_update_file read a whole file: call them off the main thread
// unless the file is known to be small (verify_download is an at-once
// command by design and accepts that stall).
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "protocol/json.hpp"

namespace varnel::core::inline session {

struct Artifact {
    std::string platform;  // compared exactly with release_platform()
    std::string url;
    std::string sha256;  // hexadecimal, as the manifest writes it
};

struct Manifest {
    std::string version;
    uint16_t protocol = 0;  // carried; nothing here acts on it
    std::optional<std::string> notes;
    std::vector<Artifact> artifacts;
};

// The platform our builds are published for: "linux-x86_64".
std::string_view release_platform();

// The build's release key (standard base64 of an Ed25519 public key), as
// configured; empty when this build has none.
std::string_view release_public_key();

// A manifest from its text: an object (unknown keys skipped, a duplicate
// refused) or the array of its four values, with only white space around.
// Throws varnel::Error "parsing release manifest".
Manifest parse_manifest(std::string_view text);

// True when version `a` is newer than `b`: leading lower-case "v"s dropped,
// pieces split at ".", each an unsigned decimal (a bad or overflowing piece
// counts 0), compared position by position with missing pieces as 0.
bool compare_versions(std::string_view a, std::string_view b);

// The first artifact built for release_platform(), if any.
std::optional<Artifact> pick_release_artifact(const Manifest& m);

// {platform, sha256, url} as read.
json::Value artifact_to_value(const Artifact& a);

// Checks a release notice against `key_text` (trimmed; empty gives "this
// build has no release key; notice ignored"). The signature text is trimmed,
// the manifest bytes used exactly as received. Throws varnel::Error "release
// signature does not verify" or "parsing release manifest". Gives none when
// the release is not newer than ours (the kept manifest stays); otherwise
// keeps the manifest, replacing any earlier one, and gives it.
std::optional<Manifest> verify_release_notice(std::string_view key_text, const std::string& manifest,
                                              std::string_view signature);

// The kept manifest, copied; none before the first verified newer notice.
std::optional<Manifest> verified_release();
// Empties the slot (tests).
void clear_verified_release();

// Makes the device session check notices with the build's key and show the
// verified newer ones. Call once at start-up.
void install_release_verifier();

// Checks the file's SHA-256 against the manifest's artifact for this
// platform, reading the file in pieces. Throws varnel::Error: "release {} has
// no build for {}", "reading {}" (path), "SHA-256 mismatch: file is {}, the
// signed manifest says {}" (the manifest's value as written).
void check_update_file(const std::filesystem::path& path, const Manifest& m);

// The body of verify_download: `path` trimmed and checked against the kept
// manifest. Gives "OK — this file is the signed {version} build for this
// computer. Install it yourself."; throws "no verified update notice yet" or
// check_update_file's texts.
std::string verified_update_file(std::string_view path);

}  // namespace varnel::core::session
