// Reads arbitrary text as a release notice: a signature line, then the
// manifest's bytes. A foreign signature is read without harm, the manifest
// reader must give a manifest or its one error, and our own signature over
// a manifest it reads must verify. The version order must be a strict
// order on what it reads.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "core/session/release_notice.hpp"
#include "protocol/error.hpp"
#include "protocol/identity.hpp"

using namespace varnel;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const protocol::DeviceKey key = protocol::generate_signing_key();
    static const std::string public_key = key.public_key_base64();
    std::string_view input(reinterpret_cast<const char*>(data), size);
    size_t nl = input.find('\n');
    std::string_view signature = input.substr(0, nl);
    const std::string manifest(nl == std::string_view::npos ? std::string_view() : input.substr(nl + 1));

    (void)protocol::verify_signature_base64(public_key, manifest, signature);

    core::Manifest m;
    try {
        m = core::parse_manifest(manifest);
    } catch (const Error& e) {
        if (std::strncmp(e.what(), "parsing release manifest", 24) != 0) std::abort();
        return 0;
    }
    if (!protocol::verify_signature_base64(public_key, manifest, key.sign_base64(manifest))) std::abort();
    const std::string_view ours = "0.1.38";
    if (core::compare_versions(m.version, m.version)) std::abort();
    if (core::compare_versions(m.version, ours) && core::compare_versions(ours, m.version)) std::abort();
    if (auto a = core::pick_release_artifact(m)) {
        if (a->platform != core::release_platform()) std::abort();
        json::Value v = core::artifact_to_value(*a);
        if (v.get("url")->as_string() != a->url) std::abort();
    }
    return 0;
}
