#pragma once
// The one UTF-8 checker: well-formed means no overlong forms, no surrogates
// and nothing past U+10FFFF.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

namespace varnel::protocol {

// Length of the valid sequence at p (p[0] >= 0x80), or 0 when it is invalid
// or cut short by `avail`.
inline size_t utf8_sequence(const uint8_t* p, size_t avail) noexcept {
    uint8_t c = p[0];
    if (c >= 0xC2 && c <= 0xDF) return avail >= 2 && (p[1] & 0xC0) == 0x80 ? 2 : 0;
    if (c >= 0xE0 && c <= 0xEF) {
        if (avail < 3 || (p[1] & 0xC0) != 0x80 || (p[2] & 0xC0) != 0x80) return 0;
        if (c == 0xE0 && p[1] < 0xA0) return 0;   // overlong
        if (c == 0xED && p[1] >= 0xA0) return 0;  // surrogate
        return 3;
    }
    if (c >= 0xF0 && c <= 0xF4) {
        if (avail < 4 || (p[1] & 0xC0) != 0x80 || (p[2] & 0xC0) != 0x80 || (p[3] & 0xC0) != 0x80) return 0;
        if (c == 0xF0 && p[1] < 0x90) return 0;   // overlong
        if (c == 0xF4 && p[1] >= 0x90) return 0;  // above U+10FFFF
        return 4;
    }
    return 0;
}

enum class Utf8Scan { Complete, Incomplete, Invalid };

// Checks s; `valid` gets the length of the longest prefix of whole, valid
// sequences. Incomplete: the rest is the valid start of a sequence that
// later bytes may finish.
inline Utf8Scan scan_utf8(const uint8_t* s, size_t n, size_t& valid) noexcept {
    size_t i = 0;
    for (;;) {
        // ASCII runs, sixteen bytes at a time.
        while (n - i >= 16) {
            uint64_t a, b;
            std::memcpy(&a, s + i, 8);
            std::memcpy(&b, s + i + 8, 8);
            if ((a | b) & 0x8080808080808080ull) break;
            i += 16;
        }
        while (i < n && s[i] < 0x80) ++i;
        if (i >= n) {
            valid = n;
            return Utf8Scan::Complete;
        }
        if (size_t len = utf8_sequence(s + i, n - i)) {
            i += len;
            continue;
        }
        valid = i;
        // Cut short or wrong? Finish the tail with continuation bytes, which
        // every position after the second accepts; a lone lead byte only
        // has to be one.
        size_t rest = n - i;
        if (rest >= 4) return Utf8Scan::Invalid;
        if (rest == 1) return s[i] >= 0xC2 && s[i] <= 0xF4 ? Utf8Scan::Incomplete : Utf8Scan::Invalid;
        uint8_t padded[4] = {0x80, 0x80, 0x80, 0x80};
        std::memcpy(padded, s + i, rest);
        size_t len = utf8_sequence(padded, 4);
        return len > rest ? Utf8Scan::Incomplete : Utf8Scan::Invalid;
    }
}

inline bool is_valid_utf8(std::string_view s) noexcept {
    size_t valid;
    return scan_utf8(reinterpret_cast<const uint8_t*>(s.data()), s.size(), valid) == Utf8Scan::Complete;
}

}  // namespace varnel::protocol
