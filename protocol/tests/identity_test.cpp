/*
 * Checks Ed25519 device keys against fixed vectors, tables of accepted and refused texts, and an
 * independent Python implementation. Keys come from a seed or from the system random source;
 * public keys, signatures and stored seeds are then handled as base64 text, so small helpers turn
 * hex test data into those forms. The tests build their own keys and share no state. The random
 * source failure is staged in a child process, because a system call filter cannot be taken off
 * again.
 */
#include "protocol/identity.hpp"

#include <gtest/gtest.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstring>

#include "protocol/error.hpp"

#include "protocol/base64.hpp"
#include "testing/peer.hpp"

using namespace varnel::protocol;
using varnel::test::run_python;

namespace {

// Two digits make one byte, so "0a" gives the single byte 10. The bound i + 1 < size leaves out an
// unpaired last digit.
std::string unhex(std::string_view h) {
    std::string out;
    for (size_t i = 0; i + 1 < h.size(); i += 2) out += static_cast<char>(std::stoi(std::string(h.substr(i, 2)), nullptr, 16));
    return out;
}

template <size_t N>
std::array<uint8_t, N> array_of(std::string_view bytes) {
    // Copies N bytes without looking at the length, so the caller must pass at least N: 64 hex
    // digits for a 32-byte seed.
    std::array<uint8_t, N> a{};
    std::memcpy(a.data(), bytes.data(), N);
    return a;
}

std::string b64_of_hex(std::string_view h) { return base64_encode(unhex(h)); }

// Adds the group order L to the little-endian S half of a signature.
std::string add_order_to_s(std::string sig) {
    static const std::string l = unhex("edd3f55c1a631258d69cf7a2def9de1400000000000000000000000000000010");
    unsigned carry = 0;
    // S fills bytes 32 to 63, lowest byte first like L. Each step keeps eight bits and carries the
    // rest: 0xff + 0xed is 0x1ec, which stores 0xec and carries 1. A valid S is below L, and twice
    // L still fits in 32 bytes, so no carry is left at the end.
    for (size_t i = 0; i < 32; ++i) {
        unsigned v = static_cast<uint8_t>(sig[32 + i]) + static_cast<uint8_t>(l[i]) + carry;
        sig[32 + i] = static_cast<char>(v & 0xFF);
        carry = v >> 8;
    }
    return sig;
}

}  // namespace

TEST(DeviceKey, Rfc8032Vectors) {
    struct Vector {
        const char *secret, *public_key, *message, *signature;
    };
    const Vector vectors[] = {
        {"9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60",
         "d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a", "",
         "e5564300c360ac729086e2cc806e828a84877f1eb8e5d974d873e065224901555fb8821590a33bacc61e39701cf9b46bd25bf5f0595bbe24655141438e7a100b"},
        {"4ccd089b28ff96da9db6c346ec114e0f5b8a319f35aba624da8cf6ed4fb8a6fb",
         "3d4017c3e843895a92b70aa74d1b7ebc9c982ccf2ec4968cc0cd55f12af4660c", "72",
         "92a009a9f0d4cab8720e820b5f642540a2b27b5416503f8fb3762223ebdb69da085ac1e43e15996e458f3613d0f11d8c387b2eaeb4302aeeb00d291612bb0c00"},
        {"c5aa8df43f9f837bedb7442f31dcb7b166d38535076f094b85ce3a2e0b4458f7",
         "fc51cd8e6218a1a38da47ed00230f0580816ed13ba3303ac5deb911548908025", "af82",
         "6291d657deec24024827e69c3abe01a30ce548a284743a445e3680d7db5ac3ac18ff9b538d16f290ae67f760984dc6594a7c15e9716ed28dc027beceea1ec40a"},
        {"833fe62409237b9d62ec77587520911e9a759cec1d19755b7da901b96dca3d42",
         "ec172b93ad5e563bf4932c70e1245034c35467ef2efd4d64ebf819683467e2bf",
         "ddaf35a193617abacc417349ae20413112e6fa4e89a97ea20a9eeee64b55d39a2192992a274fc1a836ba3c23a3feebbd454d4423643ce80e2a9ac94fa54ca49f",
         "dc2a4459e7369633a52b1bf277839a00201009a3efbf3ecb69bea2186c26b58909351fc9ac90b3ecfdfbc7c66431e0303dca179c138ac17ad9bef1177331a704"},
    };
    for (const auto& v : vectors) {
        DeviceKey key = signing_key_from_seed(array_of<32>(unhex(v.secret)));
        EXPECT_EQ(key.device_id(), v.public_key);
        EXPECT_EQ(key.public_key_base64(), b64_of_hex(v.public_key));
        // Ed25519 signing is deterministic, so the signature can be compared with the vector byte
        // for byte.
        std::string sig = key.sign_base64(unhex(v.message));
        EXPECT_EQ(sig, b64_of_hex(v.signature));
        EXPECT_TRUE(verify_signature_base64(key.public_key_base64(), unhex(v.message), sig));
    }
}

TEST(DeviceKey, TextForms) {
    for (int i = 0; i < 8; ++i) {
        DeviceKey key = generate_signing_key();
        // Base64 turns 3 bytes into 4 characters: 32 bytes need 11 groups, 44 characters with one
        // =, and a 64-byte signature needs 22 groups, 88 characters with two.
        EXPECT_EQ(key.public_key_base64().size(), 44u);
        EXPECT_EQ(key.public_key_base64().back(), '=');
        EXPECT_EQ(key.device_id().find_first_not_of("0123456789abcdef"), std::string::npos);
        EXPECT_EQ(key.device_id().size(), 64u);
        std::string sig = key.sign_base64("nonce");
        EXPECT_EQ(sig.size(), 88u);
        EXPECT_EQ(sig.substr(86), "==");
        // The public key follows from the seed, so equal public keys show that the seed survived
        // the trip through text.
        EXPECT_EQ(decode_device_seed(seed_base64(key)).public_key(), key.public_key());
    }
    // A byte below 0x10 has to keep its leading zero: 0x0a prints as 0a and the 30 zero bytes as
    // 60 zeros.
    PublicKey leading{};
    leading[0] = 0x0a;
    leading[31] = 0xff;
    EXPECT_EQ(device_id_hex(leading), "0a" + std::string(60, '0') + "ff");
    // Two new keys never share a seed.
    EXPECT_NE(generate_signing_key().public_key(), generate_signing_key().public_key());
}

TEST(DeviceKey, VerificationAnswers) {
    DeviceKey key = signing_key_from_seed(array_of<32>(unhex("9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60")));
    const std::string pub = key.public_key_base64();
    const std::string sig = key.sign_base64("challenge");
    const std::string raw_sig = *base64_decode(sig);
    // Lowest byte first this is y = 1, the neutral point. It serves both as a public key and as
    // the R half of a signature.
    const std::string identity = unhex("0100000000000000000000000000000000000000000000000000000000000000");
    // R = the neutral point, S = 0: valid for any message under a small-order key.
    const std::string neutral_sig = base64_encode(identity + std::string(32, '\0'));
    struct Case {
        const char* name;
        std::string key, message, signature;
        bool want;
    };
    // S + L equals S modulo L and would satisfy the same equation, so refusing it takes a range
    // check on S. The url-safe text differs from the standard one only if the key text has + or /,
    // so its answer is computed; this key's text has a /, which makes it false. The key y = p + 1
    // reduces to y = 1, so both small-order rows name the same point.
    const Case cases[] = {
        {"good", pub, "challenge", sig, true},
        {"other message", pub, "challengf", sig, false},
        {"key without its =", pub.substr(0, 43), "challenge", sig, false},
        {"key with a line break", pub.substr(0, 20) + "\n" + pub.substr(20), "challenge", sig, false},
        {"key with trailing line break", pub + "\n", "challenge", sig, false},
        {"signature without ==", pub, "challenge", sig.substr(0, 86), false},
        {"S + L", pub, "challenge", base64_encode(add_order_to_s(raw_sig)), false},
        {"signature of 63 bytes", pub, "challenge", base64_encode(raw_sig.substr(0, 63)), false},
        {"key of 31 bytes", base64_encode(std::string(31, 'a')), "challenge", sig, false},
        {"key not on the curve", b64_of_hex("0200000000000000000000000000000000000000000000000000000000000000"),
         "challenge", sig, false},
        {"url-safe key text", base64url_encode(*base64_decode(pub)) + "=", "challenge", sig, pub.find_first_of("+/") == std::string::npos},
        {"small-order key", base64_encode(identity), "anything", neutral_sig, true},
        {"small-order key, y = p + 1", b64_of_hex("eeffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f"),
         "anything", neutral_sig, true},
        {"empty texts", "", "challenge", "", false},
    };
    for (const auto& c : cases) EXPECT_EQ(verify_signature_base64(c.key, c.message, c.signature), c.want) << c.name;
}

TEST(DeviceKey, StoredSeedText) {
    DeviceKey key = generate_signing_key();
    const std::string text = seed_base64(key);
    ASSERT_EQ(text.size(), 44u);
    // White space at either end, including the Unicode spaces U+3000 and U+00A0, does not change
    // the key that is read.
    for (std::string stored : {text, text + "\r\n", " \t" + text + "\n", "\u3000" + text + "\u00a0"})
        EXPECT_EQ(decode_device_seed(stored).public_key(), key.public_key()) << stored;
    // Two stages can refuse a text. Missing padding, a byte-order mark and an inner space fail in
    // base64 decoding. The other rows decode to the wrong length: 16 bytes, or 0 for the empty and
    // blank texts.
    const std::pair<std::string, std::string> refused[] = {
        {text.substr(0, 43), "decode stored device seed"},
        {"\xef\xbb\xbf" + text, "decode stored device seed"},
        {text.substr(0, 20) + " " + text.substr(20), "decode stored device seed"},
        {base64_encode(std::string(16, 'k')), "stored device seed is not 32 bytes"},
        {"", "stored device seed is not 32 bytes"},
        {"   ", "stored device seed is not 32 bytes"},
    };
    for (const auto& [stored, want] : refused) {
        try {
            decode_device_seed(stored);
            ADD_FAILURE() << stored;
        } catch (const varnel::Error& e) {
            EXPECT_EQ(e.message(), want) << stored;
            if (want == "decode stored device seed") {
                // A decoding failure keeps its cause, so the chain holds one more message beneath
                // this one.
                EXPECT_EQ(e.chain().size(), 2u);
            }
        }
    }
}

// Runs in a child process: a seccomp filter answers getrandom with EIO, and
// the error's chain is written to stderr, outermost first.
[[noreturn]] static void generate_key_without_random_source() {
    // On a match with getrandom the jump skips 0 instructions and reaches the EIO answer;
    // otherwise it skips 1 and reaches the allow, so other calls work as usual.
    sock_filter code[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_getrandom, 0, 1),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | EIO),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    };
    sock_fprog prog{static_cast<unsigned short>(std::size(code)), code};
    // The no-new-privileges flag must come first, since the kernel refuses a filter from an
    // unprivileged process without it. Exit code 2 marks a failed setup, apart from 1, which means
    // a key was made in spite of the filter.
    if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 || prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &prog) != 0) _exit(2);
    try {
        generate_signing_key();
    } catch (const varnel::Error& e) {
        for (const auto& m : e.chain()) std::fprintf(stderr, "[%s]", m.c_str());
        // stderr is unbuffered, so _exit loses none of the text while it skips the exit handlers.
        _exit(0);
    }
    _exit(1);
}

// The failure reads as ours, with the system's text beneath it.
TEST(DeviceKey, RandomSourceFailureReadsAsOurs) {
    // The child's stderr is matched as a regular expression, hence the escaped brackets.
    EXPECT_EXIT(generate_key_without_random_source(), ::testing::ExitedWithCode(0),
                "\\[the system random source failed\\]\\[Input/output error\\]");
}

// python3-cryptography as the independent peer: it checks our signatures and
// signs for us to check.
TEST(DeviceKeyPeer, PythonAgrees) {
    DeviceKey key = generate_signing_key();
    const std::string message = "nonce-\x01\xff-" + std::string(1000, 'm');
    // The script unpacks these by position, so the order must stay seed, public key, signature,
    // message. Base64 holds no white space, so split() yields exactly four items.
    const std::string input = seed_base64(key) + "\n" + key.public_key_base64() + "\n" +
                              key.sign_base64(message) + "\n" + base64_encode(message) + "\n";
    // A failed assert or a bad signature ends the script before it writes any output. On success
    // it writes a public key and a signature of its own with one line feed between them and none
    // at the end.
    const std::string script = R"(
import sys, base64
from cryptography.hazmat.primitives.asymmetric.ed25519 import Ed25519PrivateKey, Ed25519PublicKey
from cryptography.hazmat.primitives import serialization
seed, pub, sig, msg = [base64.b64decode(l) for l in open(sys.argv[1]).read().split()]
raw = serialization.Encoding.Raw, serialization.PublicFormat.Raw
mine = Ed25519PrivateKey.from_private_bytes(seed)
assert mine.public_key().public_bytes(*raw) == pub
Ed25519PublicKey.from_public_bytes(pub).verify(sig, msg)   # raises when bad
assert mine.sign(msg) == sig                                 # deterministic signing
other = Ed25519PrivateKey.generate()
out = [base64.b64encode(other.public_key().public_bytes(*raw)), base64.b64encode(other.sign(msg))]
open(sys.argv[2], 'wb').write(b'\n'.join(out))
)";
    auto out = run_python(script, input);
    ASSERT_TRUE(out);
    auto nl = out->find('\n');
    ASSERT_NE(nl, std::string::npos);
    std::string other_pub = out->substr(0, nl), other_sig = out->substr(nl + 1);
    EXPECT_TRUE(verify_signature_base64(other_pub, message, other_sig));
    EXPECT_FALSE(verify_signature_base64(other_pub, message + "x", other_sig));
}
