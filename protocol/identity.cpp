/*
 * Derives an Ed25519 key pair from a 32-byte seed and signs, verifies and converts with it through
 * OpenSSL's EVP interface. A DeviceKey carries plain seed and public key bytes; the EVP_PKEY is
 * rebuilt from the seed for each signature and freed afterwards. Both ways of obtaining a seed
 * here, random bytes and stored text, end in key_from_seed_then_wipe, which computes the public
 * key and clears the working copy. Making a key and signing throw Error on failure, while
 * verification answers false.
 */
#include "protocol/identity.hpp"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <sys/random.h>

#include <cerrno>
#include <cstring>
#include <memory>

#include "protocol/base64.hpp"
#include "protocol/error.hpp"
#include "protocol/hex.hpp"
#include "protocol/utf8.hpp"

namespace varnel::protocol {

namespace {

struct PkeyFree {
    void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
};
struct MdCtxFree {
    void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};
using Pkey = std::unique_ptr<EVP_PKEY, PkeyFree>;

// OpenSSL hashes and clamps the seed itself and wipes that expansion when
// done; freeing the key wipes its copy of the seed.
Pkey private_pkey(const Seed& seed) {
    Pkey p(EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr, seed.data(), seed.size()));
    if (!p) throw Error("make Ed25519 key");
    return p;
}

// Views the bytes in place for the base64 encoder; the result is valid only while the array behind
// it lives.
std::string_view as_text(const uint8_t* p, size_t n) { return {reinterpret_cast<const char*>(p), n}; }

}  // namespace

// OPENSSL_cleanse rather than memset, which a compiler may drop for memory about to die. Each copy
// of a key clears its own seed.
DeviceKey::~DeviceKey() { OPENSSL_cleanse(seed_.data(), seed_.size()); }

std::string DeviceKey::device_id() const { return device_id_hex(public_); }
// The namespace prefix is needed: inside the class the member of the same name hides the free
// function.
std::string DeviceKey::public_key_base64() const { return protocol::public_key_base64(public_); }
std::string DeviceKey::sign_base64(std::string_view message) const { return protocol::sign_base64(*this, message); }

DeviceKey signing_key_from_seed(const Seed& seed) {
    Pkey p = private_pkey(seed);
    PublicKey pub{};
    // In: the room in `pub`; out: the bytes written, so a key of another length is refused below.
    size_t n = pub.size();
    if (EVP_PKEY_get_raw_public_key(p.get(), pub.data(), &n) != 1 || n != pub.size())
        throw Error("make Ed25519 key");
    return DeviceKey(seed, pub);
}

namespace {
// The key of a seed held only for this; the seed is wiped whatever happens.
DeviceKey key_from_seed_then_wipe(Seed& seed) {
    // By the time of the first wipe `key` holds its own copy of the seed.
    try {
        DeviceKey key = signing_key_from_seed(seed);
        OPENSSL_cleanse(seed.data(), seed.size());
        return key;
    } catch (...) {
        OPENSSL_cleanse(seed.data(), seed.size());
        throw;
    }
}
}  // namespace

DeviceKey generate_signing_key() {
    Seed seed{};
    size_t filled = 0;
    while (filled < seed.size()) {
        // getrandom may deliver fewer bytes than asked: after 20, the next round asks for 12 at
        // offset 20. A signal that interrupts it leads to a retry.
        ssize_t got = getrandom(seed.data() + filled, seed.size() - filled, 0);
        if (got < 0) {
            if (errno == EINTR) continue;
            // Saved first, since the wipe is a library call that may change errno.
            int err = errno;
            OPENSSL_cleanse(seed.data(), seed.size());
            throw Error(std::strerror(err)).context("the system random source failed");
        }
        filled += static_cast<size_t>(got);
    }
    return key_from_seed_then_wipe(seed);
}

std::string hex_lower_32(const std::array<uint8_t, 32>& bytes) {
    return protocol::lower_hex(bytes.data(), bytes.size());
}

std::string device_id_hex(const PublicKey& public_key) { return hex_lower_32(public_key); }

std::string public_key_base64(const PublicKey& public_key) {
    return base64_encode(as_text(public_key.data(), public_key.size()));
}

std::string sign_base64(const DeviceKey& key, std::string_view message) {
    Pkey p = private_pkey(key.seed());
    std::unique_ptr<EVP_MD_CTX, MdCtxFree> ctx(EVP_MD_CTX_new());
    uint8_t sig[64];
    size_t n = sizeof sig;
    // Ed25519 takes no separate digest, hence the null one, and EVP signs it in a single call over
    // the whole message.
    if (!ctx || EVP_DigestSignInit(ctx.get(), nullptr, nullptr, nullptr, p.get()) != 1 ||
        EVP_DigestSign(ctx.get(), sig, &n, reinterpret_cast<const uint8_t*>(message.data()), message.size()) != 1 ||
        n != sizeof sig)
        throw Error("Ed25519 signing failed");
    return base64_encode(as_text(sig, sizeof sig));
}

bool verify_signature_base64(std::string_view public_key_text, std::string_view message,
                             std::string_view signature_text) {
    auto pub = base64_decode(public_key_text);
    // Lengths are checked on the decoded bytes, before OpenSSL is given them.
    if (!pub || pub->size() != 32) return false;
    auto sig = base64_decode(signature_text);
    if (!sig || sig->size() != 64) return false;
    // OpenSSL's check is the one asked for: the point decoded with y taken
    // modulo p and small orders allowed, S < L required, k hashed over A as
    // given, and [S]B - [k]A compared with R as encoded bytes.
    Pkey p(EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, reinterpret_cast<const uint8_t*>(pub->data()),
                                       pub->size()));
    if (!p) return false;
    std::unique_ptr<EVP_MD_CTX, MdCtxFree> ctx(EVP_MD_CTX_new());
    if (!ctx || EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, p.get()) != 1) return false;
    // OpenSSL returns 0 for a mismatch and may return a negative value for other errors; comparing
    // with 1 makes both false.
    return EVP_DigestVerify(ctx.get(), reinterpret_cast<const uint8_t*>(sig->data()), sig->size(),
                            reinterpret_cast<const uint8_t*>(message.data()), message.size()) == 1;
}

DeviceKey decode_device_seed(std::string_view text) {
    text = trim_unicode_space(text);
    std::string reason;
    auto bytes = base64_decode(text, &reason);
    if (!bytes) throw Error(reason).context("decode stored device seed");
    if (bytes->size() != 32) {
        // The wrong length may still be key material, so it is cleared before the throw.
        OPENSSL_cleanse(bytes->data(), bytes->size());
        throw Error("stored device seed is not 32 bytes");
    }
    Seed seed{};
    std::memcpy(seed.data(), bytes->data(), 32);
    OPENSSL_cleanse(bytes->data(), bytes->size());
    return key_from_seed_then_wipe(seed);
}

std::string seed_base64(const DeviceKey& key) {
    return base64_encode(as_text(key.seed().data(), key.seed().size()));
}

}  // namespace varnel::protocol
