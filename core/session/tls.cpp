/*
 * Turns a certificate fingerprint written as hex into a TLS client context that accepts a server
 * by that fingerprint alone. parse_cert_pin decodes the text to bytes, pinned_tls_connector stores
 * them beside a new asio context and registers verify_pinned, which OpenSSL then calls during a
 * handshake to hash and compare the server's certificate. cert_pin only chooses the text: a caller
 * has to hand its result to the connector. A setup step that fails throws, so no half-configured
 * context is returned.
 */
#include "core/session/tls.hpp"

#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>

#include <boost/asio/ssl/context.hpp>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>

#include "core/base/settings.hpp"
#include "protocol/error.hpp"
#include "protocol/hex.hpp"
#include "protocol/utf8.hpp"

namespace varnel::core::inline session {

namespace {


constexpr const char* kTls13Suites = "TLS_AES_256_GCM_SHA384:TLS_AES_128_GCM_SHA256:TLS_CHACHA20_POLY1305_SHA256";
constexpr const char* kTls12Suites =
    "ECDHE-ECDSA-AES256-GCM-SHA384:ECDHE-ECDSA-AES128-GCM-SHA256:ECDHE-ECDSA-CHACHA20-POLY1305:"
    "ECDHE-RSA-AES256-GCM-SHA384:ECDHE-RSA-AES128-GCM-SHA256:ECDHE-RSA-CHACHA20-POLY1305";
constexpr const char* kGroups = "X25519:P-256:P-384";
constexpr const char* kSignatureSchemes =
    "ed25519:ecdsa_secp256r1_sha256:ecdsa_secp384r1_sha384:"
    "rsa_pss_rsae_sha256:rsa_pss_rsae_sha384:rsa_pss_rsae_sha512:"
    "rsa_pkcs1_sha256:rsa_pkcs1_sha384:rsa_pkcs1_sha512";

// Drains the calling thread's OpenSSL error queue, oldest entry first. An entry left behind would
// turn up in the report of some later failure.
std::string openssl_reason() {
    std::string out;
    while (unsigned long e = ERR_get_error()) {
        char buf[256];
        ERR_error_string_n(e, buf, sizeof buf);
        if (!out.empty()) out += "; ";
        out += buf;
    }
    return out.empty() ? "unknown error" : out;
}

[[noreturn]] void fail_step(const char* step) {
    throw Error(openssl_reason()).context(step);
}

// The pin and the context live together, so the verifier's argument outlives every use.
struct PinnedContext {
    explicit PinnedContext(PinnedCert p) : pin(p), ctx(boost::asio::ssl::context::tls_client) {}
    // Declared before ctx and so destroyed after it: the SSL_CTX holds a bare pointer to this
    // member.
    PinnedCert pin;
    boost::asio::ssl::context ctx;
};

// Replaces OpenSSL's chain verification (not the per-certificate callback), so
// the CA store, host name and dates play no part, while the handshake
// signature is still checked against this same certificate's key.
int verify_pinned(X509_STORE_CTX* store, void* arg) {
    const auto* pin = static_cast<const PinnedCert*>(arg);
    X509* leaf = X509_STORE_CTX_get0_cert(store);
    if (leaf) {
        // A null pointer makes i2d_X509 allocate the buffer, hence the OPENSSL_free below, which
        // also accepts the null left by a failed encoding.
        unsigned char* der = nullptr;
        // i2d gives back the encoding as received: OpenSSL keeps it from parsing.
        int len = i2d_X509(leaf, &der);
        bool ok = len > 0 && pin->matches(der, static_cast<size_t>(len));
        OPENSSL_free(der);
        if (ok) {
            X509_STORE_CTX_set_error(store, X509_V_OK);
            return 1;
        }
    }
    // A missing certificate and a mismatch both end here, and the 0 fails the handshake.
    X509_STORE_CTX_set_error(store, X509_V_ERR_APPLICATION_VERIFICATION);
    return 0;
}

}  // namespace

std::optional<std::string> cert_pin() {
    if (auto set = cert_pin_setting()) return set;
    if (const char* env = std::getenv("VARNEL_CERT_SHA256")) {
        std::string value(env);
        // Text that is not UTF-8 counts as unset, not as an error. Valid UTF-8 that is no
        // fingerprint is returned as it is, for parse_cert_pin to reject.
        if (protocol::is_valid_utf8(value)) return value;
    }
    return std::nullopt;
}

bool PinnedCert::matches(const unsigned char* der, std::size_t len) const {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int digest_len = 0;
    // A failed hash counts as a mismatch. The length test keeps the comparison below within the
    // bytes the digest filled.
    if (!EVP_Digest(der, len, digest, &digest_len, EVP_sha256(), nullptr) || digest_len != want.size()) return false;
    return CRYPTO_memcmp(digest, want.data(), want.size()) == 0;
}

std::string PinnedCert::debug_text() const {
    std::string s = "PinnedCert { want: [";
    for (size_t i = 0; i < want.size(); ++i) {
        if (i) s += ", ";
        s += std::to_string(want[i]);
    }
    s += "] }";
    return s;
}

PinnedCert parse_cert_pin(std::string_view pin) {
    std::string_view text = protocol::trim_unicode_space(pin);
    // Counts bytes, so 32 pairs joined by colons (95 characters) are refused. It also keeps the
    // index 2 * i + 1, at most 63, in range.
    if (text.size() != 64) throw Error("cert fingerprint must be 64 hex chars, got " + std::to_string(text.size()));
    PinnedCert cert;
    for (size_t i = 0; i < 32; ++i) {
        int hi = protocol::hex_digit_value(text[2 * i]);
        int lo = protocol::hex_digit_value(text[2 * i + 1]);
        if (hi < 0 || lo < 0) throw Error("invalid hex in cert fingerprint");
        // "af" gives hi 10 and lo 15, so 10 << 4 | 15 = 175.
        cert.want[i] = static_cast<uint8_t>(hi << 4 | lo);
    }
    return cert;
}

protocol::TlsConnector pinned_tls_connector(std::string_view pin) {
    auto holder = std::make_shared<PinnedContext>(parse_cert_pin(pin));
    SSL_CTX* ctx = holder->ctx.native_handle();
    // Old entries in the queue would otherwise be blamed on a step below.
    ERR_clear_error();
    if (!SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION) || !SSL_CTX_set_max_proto_version(ctx, TLS1_3_VERSION))
        fail_step("set the TLS protocol versions");
    // OpenSSL keeps the TLS 1.3 suites apart from the older cipher list, so each needs its own
    // call.
    if (!SSL_CTX_set_ciphersuites(ctx, kTls13Suites)) fail_step("set the TLS 1.3 cipher suites");
    if (!SSL_CTX_set_cipher_list(ctx, kTls12Suites)) fail_step("set the TLS 1.2 cipher suites");
    if (!SSL_CTX_set1_groups_list(ctx, kGroups)) fail_step("set the key-exchange groups");
    if (!SSL_CTX_set1_sigalgs_list(ctx, kSignatureSchemes)) fail_step("set the signature schemes");
    SSL_CTX_set_options(ctx, SSL_OP_NO_COMPRESSION | SSL_OP_NO_RENEGOTIATION);
    SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, nullptr);
    SSL_CTX_set_cert_verify_callback(ctx, verify_pinned, &holder->pin);

    protocol::TlsConnector out;
    // Aliasing pointer: it points at ctx but owns the whole PinnedContext, so the pin lives as
    // long as any copy of it.
    out.context = std::shared_ptr<boost::asio::ssl::context>(holder, &holder->ctx);
    out.verify_failure_text = "server certificate fingerprint does not match pin";
    return out;
}

}  // namespace varnel::core::session
