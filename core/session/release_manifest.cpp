// The reading of release manifests, apart from the notices' session hooks
// so that it can be driven with any text.
#include <algorithm>
#include <cstdint>
#include <vector>

#include "core/session/release_notice.hpp"
#include "protocol/error.hpp"

namespace varnel::json {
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

namespace varnel::core::inline session {

namespace {

// A bad piece counts 0, as does one past 64 bits.
uint64_t version_piece(std::string_view s) {
    // One leading "+" is accepted, so "+5" reads as 5. In "++5" the second plus reaches the loop
    // and the piece counts 0.
    if (!s.empty() && s.front() == '+') s.remove_prefix(1);
    if (s.empty()) return 0;
    uint64_t n = 0;
    for (char c : s) {
        // One stray character voids the whole piece, not just its tail: "1.2.3-rc1" becomes 1, 2,
        // 0 and so ranks below "1.2.3".
        if (c < '0' || c > '9') return 0;
        uint64_t d = static_cast<uint64_t>(c - '0');
        // Tested before multiplying, because unsigned overflow would wrap silently. With n at
        // 1844674407370955161 a last digit of 5 still fits (it gives UINT64_MAX), while 6 lowers
        // the limit by one and the piece counts 0.
        if (n > (UINT64_MAX - d) / 10) return 0;
        n = n * 10 + d;
    }
    return n;
}

// The result is never empty: an empty text gives a single 0, and "v1.2." gives 1, 2, 0.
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

}  // namespace

std::string_view release_platform() { return "linux-x86_64"; }

Manifest parse_manifest(std::string_view text) {
    try {
        return json::record_from_text<Manifest>(text);
    } catch (const json::ParseError& e) {
        throw Error(e.what()).context("parsing release manifest");
    }
}

bool compare_versions(std::string_view a, std::string_view b) {
    std::vector<uint64_t> x = version_pieces(a), y = version_pieces(b);
    // Pieces are compared as numbers, so "1.10" is newer than "1.9", and "1.2" equals "1.2.0".
    for (size_t i = 0; i < std::max(x.size(), y.size()); ++i) {
        uint64_t p = i < x.size() ? x[i] : 0, q = i < y.size() ? y[i] : 0;
        if (p != q) return p > q;
    }
    // Equal versions are not newer, so verify_release_notice gives none for the version already
    // running.
    return false;
}

std::optional<Artifact> pick_release_artifact(const Manifest& m) {
    // When several artifacts name this platform, the first in manifest order wins.
    for (const auto& a : m.artifacts)
        if (a.platform == release_platform()) return a;
    return std::nullopt;
}

json::Value artifact_to_value(const Artifact& a) {
    return json::Object{{"platform", a.platform}, {"sha256", a.sha256}, {"url", a.url}};
}

}  // namespace varnel::core::session
