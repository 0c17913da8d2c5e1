#pragma once
// The server certificate pin: the setting, the choice of the pin in use, its
// parsing, and the TLS client configuration whose only certificate check is
// the SHA-256 of the server's certificate.
//
// Threads: any thread; cert_pin() reads the setting and the environment at
// each call, and the rest keeps no state. A client configuration, once built,
// is only read: it may be shared, and must outlive every connection made with
// it.
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "protocol/ws_client.hpp"

namespace varnel::core::inline session {

// The pin in use: the setting, else VARNEL_CERT_SHA256 as it stands (even
// empty) when it is set and valid UTF-8, else none.
std::optional<std::string> cert_pin();

// The certificate check: the SHA-256 of the end-entity certificate's DER bytes
// must equal `want`. Nothing else about the certificate is examined.
struct PinnedCert {
    std::array<uint8_t, 32> want{};

    bool matches(const unsigned char* der, std::size_t len) const;
    // "PinnedCert { want: [1, 2, ...] }"
    std::string debug_text() const;
};

// 64 hex digits after trimming white space; throws varnel::Error with
// "cert fingerprint must be 64 hex chars, got {}" or "invalid hex in cert fingerprint".
PinnedCert parse_cert_pin(std::string_view pin);

// TLS 1.3 and 1.2 with a fixed set of suites, groups and signature schemes, no
// client certificate, and PinnedCert in place of the chain verification.
// OpenSSL still checks the handshake signature with the certificate's key.
// A mismatch fails the handshake with "server certificate fingerprint does not match pin".
protocol::TlsConnector pinned_tls_connector(std::string_view pin);

}  // namespace varnel::core::session
