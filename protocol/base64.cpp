/*
 * Turns bytes into base64 text and back for two alphabets that differ only in their last two
 * symbols. Both encoders share one loop, given an alphabet and a padding flag, and both decoders
 * share one strict loop, given a reverse table built at compile time. Padding is checked and cut
 * off before that loop, which therefore knows no "=".
 */
#include "protocol/base64.hpp"

#include <array>
#include <cstdint>

namespace varnel::protocol {

namespace {

constexpr char kStandard[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr char kUrl[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

constexpr std::array<int8_t, 256> reverse(const char* alphabet) {
    std::array<int8_t, 256> t{};
    // Zero is the value of 'A', so bytes outside the alphabet need a mark of their own. With 256
    // entries, any byte can index the table without a range check.
    for (auto& v : t) v = -1;
    for (int i = 0; i < 64; ++i) t[static_cast<uint8_t>(alphabet[i])] = static_cast<int8_t>(i);
    return t;
}
constexpr auto kStandardRev = reverse(kStandard);
constexpr auto kUrlRev = reverse(kUrl);

std::string encode(std::string_view in, const char* alphabet, bool pad) {
    std::string out;
    out.reserve((in.size() + 2) / 3 * 4);
    const auto* p = reinterpret_cast<const uint8_t*>(in.data());
    size_t i = 0, n = in.size();
    for (; i + 3 <= n; i += 3) {
        // Three bytes make 24 bits, cut into four 6-bit indexes: "Man" is 0x4D616E, giving 19, 22,
        // 5, 46, or "TWFu".
        uint32_t v = uint32_t(p[i]) << 16 | uint32_t(p[i + 1]) << 8 | p[i + 2];
        out += alphabet[v >> 18];
        out += alphabet[(v >> 12) & 63];
        out += alphabet[(v >> 6) & 63];
        out += alphabet[v & 63];
    }
    // One byte fills two symbols, the second with four zero low bits: "M" gives "TQ==".
    if (n - i == 1) {
        uint32_t v = uint32_t(p[i]) << 16;
        out += alphabet[v >> 18];
        out += alphabet[(v >> 12) & 63];
        if (pad) out += "==";
    } else if (n - i == 2) {
        uint32_t v = uint32_t(p[i]) << 16 | uint32_t(p[i + 1]) << 8;
        out += alphabet[v >> 18];
        out += alphabet[(v >> 12) & 63];
        out += alphabet[(v >> 6) & 63];
        if (pad) out += '=';
    }
    return out;
}

std::optional<std::string> fail(std::string* reason, std::string text) {
    if (reason) *reason = std::move(text);
    return std::nullopt;
}

std::string symbol_at(std::string_view text, size_t i) {
    return std::to_string(static_cast<uint8_t>(text[i])) + ", offset " + std::to_string(i);
}

// `data` holds the characters without padding; `padding` is how many "="
// followed them.
std::optional<std::string> decode(std::string_view text, size_t data, const std::array<int8_t, 256>& rev,
                                  std::string* reason) {
    size_t tail = data % 4;
    // A lone symbol carries 6 bits, too few for a byte.
    if (tail == 1) return fail(reason, "invalid length");
    std::string out;
    out.reserve(data / 4 * 3 + 2);
    uint32_t acc = 0;
    int bits = 0;
    for (size_t i = 0; i < data; ++i) {
        int8_t v = rev[static_cast<uint8_t>(text[i])];
        if (v < 0) return fail(reason, "invalid symbol " + symbol_at(text, i));
        acc = acc << 6 | static_cast<uint32_t>(v);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out += static_cast<char>((acc >> bits) & 0xFF);
            // Only bits not yet written stay in `acc`. After the last symbol they must be zero:
            // "TQ==" leaves 0, while "TR==" leaves 1 and is refused.
            acc &= (1u << bits) - 1;
        }
    }
    // What is left over is the unused low bits of the last character.
    if (acc != 0) return fail(reason, "invalid last symbol " + symbol_at(text, data - 1));
    return out;
}

}  // namespace

std::string base64_encode(std::string_view bytes) { return encode(bytes, kStandard, true); }
std::string base64url_encode(std::string_view bytes) { return encode(bytes, kUrl, false); }

std::optional<std::string> base64_decode(std::string_view text, std::string* reason) {
    if (text.size() % 4 != 0) return fail(reason, "invalid length");
    size_t data = text.size();
    while (data > 0 && text[data - 1] == '=' && text.size() - data < 2) --data;
    // At most two "=" were cut, so a third stays in the data: "A===" passes the padding test as 2
    // + 2, then fails in decode at offset 1.
    size_t padding = text.size() - data;
    // Padding stands only where the encoder puts it: "xx==" or "xxx=".
    if (padding > 0 && (data % 4) + padding != 4) return fail(reason, "invalid padding");
    return decode(text, data, kStandardRev, reason);
}

std::optional<std::string> base64url_decode(std::string_view text, std::string* reason) {
    return decode(text, text.size(), kUrlRev, reason);
}

}  // namespace varnel::protocol
