#pragma once
// The device's Ed25519 identity (RFC 8032, pure Ed25519): the key, its text
// forms, signing and verification.
#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace varnel::protocol {

using Seed = std::array<uint8_t, 32>;
using PublicKey = std::array<uint8_t, 32>;

// One signing key: the 32-byte seed (the only part ever stored) and the
// public key computed from it once. The seed is wiped when the key goes.
class DeviceKey {
public:
    DeviceKey(const Seed& seed, const PublicKey& public_key) noexcept : seed_(seed), public_(public_key) {}
    DeviceKey(const DeviceKey&) = default;
    DeviceKey& operator=(const DeviceKey&) = default;
    ~DeviceKey();

    const Seed& seed() const noexcept { return seed_; }
    const PublicKey& public_key() const noexcept { return public_; }

    // 64 lower-case hex digits of the public key.
    std::string device_id() const;
    // The public key in padded standard base64 (44 characters).
    std::string public_key_base64() const;
    // The signature of `message` in padded standard base64 (88 characters).
    std::string sign_base64(std::string_view message) const;

private:
    Seed seed_;
    PublicKey public_;
};

// RFC 8032 key generation from a seed.
DeviceKey signing_key_from_seed(const Seed& seed);
// A new key from 32 bytes of the system random source (getrandom). Throws
// varnel::Error when the source cannot fill the whole seed: a key is never
// made from a partly filled one.
DeviceKey generate_signing_key();

std::string hex_lower_32(const std::array<uint8_t, 32>& bytes);
std::string device_id_hex(const PublicKey& public_key);
std::string public_key_base64(const PublicKey& public_key);
std::string sign_base64(const DeviceKey& key, std::string_view message);

// Cofactorless RFC 8032 verification of strict base64 texts; every failure,
// whatever its cause, is false.
bool verify_signature_base64(std::string_view public_key_text, std::string_view message,
                             std::string_view signature_text);

// The key of a stored seed text: trimmed of Unicode white space, strict
// standard base64, exactly 32 bytes. Throws varnel::Error "decode stored
// device seed" (with the decoder's reason beneath) or "stored device seed is
// not 32 bytes".
DeviceKey decode_device_seed(std::string_view text);
// The text a seed is stored as: its padded standard base64. It is the secret
// itself: the caller wipes it once stored.
std::string seed_base64(const DeviceKey& key);

}  // namespace varnel::protocol
