#pragma once
// Hexadecimal digits both ways, written once for every layer.
//
// Threads: any thread; pure functions.
#include <cstddef>
#include <string>
#include <string_view>

namespace varnel::protocol {

inline constexpr char kLowerHexDigits[] = "0123456789abcdef";

// `n` bytes as lower-case hex, two digits a byte.
inline std::string lower_hex(const unsigned char* bytes, size_t n) {
    std::string out;
    out.reserve(2 * n);
    for (size_t i = 0; i < n; ++i) {
        out += kLowerHexDigits[bytes[i] >> 4];
        out += kLowerHexDigits[bytes[i] & 15];
    }
    return out;
}
inline std::string lower_hex(std::string_view bytes) {
    return lower_hex(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
}

// The value of one hex digit of either case, or -1 for any other character.
constexpr int hex_digit_value(char c) noexcept {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace varnel::protocol
