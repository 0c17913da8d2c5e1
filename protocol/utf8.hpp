#pragma once
// UTF-8 and Unicode white space, in one place. Well-formed means no overlong
// forms, no surrogates and nothing past U+10FFFF.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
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

// Decodes the scalar at s[i] and moves i past it; a byte that does not start
// a well-formed sequence gives U+FFFD and moves i by one (for scanning
// patterns and trimming; text shown to people goes through lossy_utf8).
inline uint32_t decode_utf8(std::string_view s, size_t& i) noexcept {
    auto c = static_cast<uint8_t>(s[i]);
    if (c < 0x80) {
        ++i;
        return c;
    }
    size_t len = utf8_sequence(reinterpret_cast<const uint8_t*>(s.data()) + i, s.size() - i);
    if (len == 0) {
        ++i;
        return 0xFFFD;
    }
    uint32_t cp = c & (0x7F >> len);
    for (size_t k = 1; k < len; ++k) cp = cp << 6 | (static_cast<uint8_t>(s[i + k]) & 0x3F);
    i += len;
    return cp;
}

inline void append_utf8(std::string& out, uint32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

// Length of the ill-formed subsequence at p (p[0] >= 0x80, not the start of
// a whole, valid sequence): the longest prefix that could still have begun
// one, or the single byte when none could. Each becomes one U+FFFD, as the
// Unicode standard recommends, so every decoder of ours agrees on a count.
inline size_t utf8_ill_formed_length(const uint8_t* p, size_t avail) noexcept {
    uint8_t c = p[0];
    size_t need;
    uint8_t lo = 0x80, hi = 0xBF;  // the second byte's range
    if (c >= 0xC2 && c <= 0xDF) {
        need = 1;
    } else if (c >= 0xE0 && c <= 0xEF) {
        need = 2;
        if (c == 0xE0) lo = 0xA0;  // overlong below
        if (c == 0xED) hi = 0x9F;  // surrogates above
    } else if (c >= 0xF0 && c <= 0xF4) {
        need = 3;
        if (c == 0xF0) lo = 0x90;  // overlong below
        if (c == 0xF4) hi = 0x8F;  // past U+10FFFF above
    } else {
        return 1;
    }
    size_t k = 1;
    for (; k <= need && k < avail; ++k) {
        uint8_t x = p[k];
        if (x < (k == 1 ? lo : 0x80) || x > (k == 1 ? hi : 0xBF)) break;
    }
    return k;
}

// Appends s with each ill-formed subsequence replaced by one U+FFFD.
inline void append_lossy_utf8(std::string& out, std::string_view s) {
    auto p = reinterpret_cast<const uint8_t*>(s.data());
    size_t n = s.size(), i = 0;
    while (i < n) {
        size_t j = i;
        while (j < n && p[j] < 0x80) ++j;
        out.append(s.data() + i, j - i);
        i = j;
        if (i >= n) break;
        if (size_t len = utf8_sequence(p + i, n - i)) {
            out.append(s.data() + i, len);
            i += len;
        } else {
            out += "\xEF\xBF\xBD";
            i += utf8_ill_formed_length(p + i, n - i);
        }
    }
}

inline std::string lossy_utf8(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    append_lossy_utf8(out, s);
    return out;
}

// Unicode's White_Space property.
constexpr bool is_unicode_space(uint32_t c) noexcept {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// s without Unicode white space at either end, for texts people paste.
inline std::string_view trim_unicode_space(std::string_view s) noexcept {
    size_t i = 0;
    while (i < s.size()) {
        size_t j = i;
        if (!is_unicode_space(decode_utf8(s, j))) break;
        i = j;
    }
    s.remove_prefix(i);
    while (!s.empty()) {
        // Back to the start of the last scalar; a cut or broken one ends the trim.
        size_t k = s.size() - 1;
        while (k > 0 && (static_cast<uint8_t>(s[k]) & 0xC0) == 0x80 && s.size() - k < 4) --k;
        size_t j = k;
        uint32_t c = decode_utf8(s, j);
        if (j != s.size() || !is_unicode_space(c)) break;
        s.remove_suffix(s.size() - k);
    }
    return s;
}

}  // namespace varnel::protocol
