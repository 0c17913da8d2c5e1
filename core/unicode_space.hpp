#pragma once
// Trimming of Unicode white space (the White_Space property) from both ends of
// UTF-8 text, for settings that users paste: pins, stored key texts.
#include <cstdint>
#include <string_view>

#include "protocol/utf8.hpp"

namespace varnel::core {

namespace detail {
// Length of the white-space character at the start of s, 0 when there is none.
inline size_t leading_space_len(std::string_view s) {
    if (s.empty()) return 0;
    auto b = [&](size_t i) { return static_cast<uint8_t>(s[i]); };
    uint8_t c = b(0);
    if (c == ' ' || (c >= 0x09 && c <= 0x0d)) return 1;
    if (c == 0xc2 && s.size() >= 2 && (b(1) == 0x85 || b(1) == 0xa0)) return 2;
    if (c == 0xe1 && s.size() >= 3 && b(1) == 0x9a && b(2) == 0x80) return 3;  // U+1680
    if (c == 0xe2 && s.size() >= 3) {
        if (b(1) == 0x80 && ((b(2) >= 0x80 && b(2) <= 0x8a) || b(2) == 0xa8 || b(2) == 0xa9 || b(2) == 0xaf))
            return 3;                                                          // U+2000-200A, 2028, 2029, 202F
        if (b(1) == 0x81 && b(2) == 0x9f) return 3;                            // U+205F
    }
    if (c == 0xe3 && s.size() >= 3 && b(1) == 0x80 && b(2) == 0x80) return 3;  // U+3000
    return 0;
}

// Length of the white-space character at the end of s, 0 when there is none.
inline size_t trailing_space_len(std::string_view s) {
    for (size_t n = 1; n <= 3 && n <= s.size(); ++n) {
        std::string_view tail = s.substr(s.size() - n);
        // Only a whole character counts: a continuation byte cannot start one.
        if (n > 1 && (static_cast<uint8_t>(tail[0]) & 0xc0) == 0x80) continue;
        if (leading_space_len(tail) == n) return n;
    }
    return 0;
}
}  // namespace detail

inline std::string_view trim_unicode_space(std::string_view s) {
    while (size_t n = detail::leading_space_len(s)) s.remove_prefix(n);
    while (size_t n = detail::trailing_space_len(s)) s.remove_suffix(n);
    return s;
}

using protocol::is_valid_utf8;

}  // namespace varnel::core
