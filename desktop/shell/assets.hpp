#pragma once
// The page's files, embedded in the program, and how the window's requests
// for them are answered.
//
// The table is constant data made by the asset generator at build time: each
// file as one brotli stream, found by a perfect hash (one hash, at most one
// key comparison). Nothing is cached: every look-up decompresses again, so
// the program keeps the page at about a quarter of its size.
//
// Threads: the table is immutable; look-ups and `serve_asset_request` may run
// on any thread at once. Lifetime: the data is static; an AssetTable is a
// small view that may be copied freely.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace varnel::desktop::shell {

// The scheme and host the page is served from. Registered as secure (the
// page needs `crypto.subtle`) and CORS-enabled (the page `fetch`es its own files).
inline constexpr std::string_view kAssetScheme = "varnel";
inline constexpr std::string_view kAssetOrigin = "varnel://app";
inline constexpr std::string_view kPageAddress = "varnel://app/index.html";

// Sent with every file: the page can call every command, so no script that
// outside text smuggles into it (agent output, file names, server texts) may
// run. The page has no inline script or handler; the shell's injected
// scripts are not subject to it.
inline constexpr std::string_view kContentSecurityPolicy = "script-src 'self'; object-src 'none'; base-uri 'none'";

struct PolicyHash {
    enum class Kind : uint8_t { Script, Style };
    Kind kind;
    // "'sha256-" + padded standard base64 of the digest + "'".
    std::string_view text;
};

struct AssetEntry {
    std::string_view key;                 // "/" + the file's name
    std::span<const uint8_t> stored;      // one brotli stream (or the plain bytes, see `compressed`)
    uint32_t file_size;
};

struct PageHashes {
    std::string_view key;
    std::span<const PolicyHash> hashes;
};

struct AssetTable {
    std::span<const AssetEntry> entries;  // index order
    // Perfect hash: slot = fnv1a(seed, key) & (slots.size() - 1); -1 is empty.
    std::span<const int16_t> slots;
    uint32_t seed = 0;
    // False only in the benchmark build that compares against plain storage.
    bool compressed = true;
    // One per script file, over its text with CR LF turned into LF, sorted.
    std::span<const PolicyHash> script_hashes;
    // Inline scripts and styles per HTML file: the page has none.
    std::span<const PageHashes> page_hashes;
};

// The seeded FNV-1a the generator and the look-up share.
constexpr uint32_t asset_key_hash(uint32_t seed, std::string_view key) {
    uint32_t h = 2166136261u ^ seed;
    for (unsigned char c : key) {
        h ^= c;
        h *= 16777619u;
    }
    return h;
}

// The entry whose key is exactly `key`, or null.
const AssetEntry* find_asset(const AssetTable& table, std::string_view key);

// The file's bytes, decompressed now; none when the key is absent or its
// stream does not decompress.
std::optional<std::string> produce_asset(const AssetTable& table, std::string_view key);

// The script hashes in stored order, then the key's own page hashes.
std::vector<PolicyHash> policy_hashes(const AssetTable& table, std::string_view key);

struct AssetResponse {
    int status = 200;
    std::string content_type;
    std::vector<std::pair<std::string, std::string>> headers;  // besides the content type
    std::string body;
};

// Answers one request of the window for an address under kAssetOrigin: the
// address cut at "?" or "#", decoded, tried as the key, with ".html", with
// "/index.html", and finally as the entry page.
AssetResponse serve_asset_request(const AssetTable& table, std::string_view address);

}  // namespace varnel::desktop::shell
