/*
 * Counts newlines, finds the place after the k-th newline and measures a leading ASCII run,
 * working on whole vector blocks. The three functions at the end ask has_avx2 and take either a
 * 32-byte or a 16-byte form, and both forms give the same answer. The block loops run only while a
 * full block is left, and a byte loop does the rest, so nothing at or past p + n is read. Loads
 * are unaligned, so p may point anywhere.
 */
#include "core/tools/byte_scan.hpp"

#include <immintrin.h>

#include <algorithm>

namespace varnel::core::inline tools {

namespace {

size_t count_tail(const char* p, size_t n) {
    size_t c = 0;
    for (size_t i = 0; i < n; ++i) c += p[i] == '\n';
    return c;
}

size_t count_sse2(const char* p, size_t n) {
    const __m128i nl = _mm_set1_epi8('\n');
    size_t count = 0, i = 0;
    // Per-byte counters (compare gives -1) summed before any can pass 255.
    while (n - i >= 16) {
        __m128i acc = _mm_setzero_si128();
        // At most 255 blocks go into one pass, because a byte counter gains at most 1 per block
        // and would wrap at the 256th. 10,000 bytes hold 625 blocks, taken in passes of 255, 255
        // and 115.
        size_t end = i + 16 * std::min<size_t>(255, (n - i) / 16);
        for (; i < end; i += 16)
            acc = _mm_sub_epi8(acc, _mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i)), nl));
        // The sum of absolute differences against zero adds up each group of eight counters into a
        // 64-bit lane; the low and the high lane are then added to the count.
        __m128i sums = _mm_sad_epu8(acc, _mm_setzero_si128());
        count += static_cast<size_t>(_mm_cvtsi128_si64(sums)) +
                 static_cast<size_t>(_mm_cvtsi128_si64(_mm_unpackhi_epi64(sums, sums)));
    }
    return count + count_tail(p + i, n - i);
}

// The target attribute lets this one function use AVX2 in a build for older CPUs, so it may be
// called only after has_avx2 said yes.
__attribute__((target("avx2"))) size_t count_avx2(const char* p, size_t n) {
    const __m256i nl = _mm256_set1_epi8('\n');
    size_t count = 0, i = 0;
    while (n - i >= 32) {
        __m256i acc = _mm256_setzero_si256();
        size_t end = i + 32 * std::min<size_t>(255, (n - i) / 32);
        for (; i < end; i += 32)
            acc = _mm256_sub_epi8(acc,
                                  _mm256_cmpeq_epi8(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + i)), nl));
        // Same folding as in the SSE2 form, but a 256-bit register gives four lanes to add.
        __m256i sums = _mm256_sad_epu8(acc, _mm256_setzero_si256());
        count += static_cast<size_t>(_mm256_extract_epi64(sums, 0)) + static_cast<size_t>(_mm256_extract_epi64(sums, 1)) +
                 static_cast<size_t>(_mm256_extract_epi64(sums, 2)) + static_cast<size_t>(_mm256_extract_epi64(sums, 3));
    }
    return count + count_tail(p + i, n - i);
}

// Past the k-th newline, given the bits of each 64-byte block's newlines.
#define VARNEL_SKIP_NEWLINES(BITS)                                                   \
    found = 0;                                                                       \
    size_t i = 0;                                                                    \
    for (; n - i >= 64; i += 64) {                                                   \
        uint64_t m = BITS(p + i);                                                    \
        uint64_t c = static_cast<uint64_t>(__builtin_popcountll(m));                 \
        if (found + c < k) {                                                         \
            found += c;                                                              \
            continue;                                                                \
        }                                                                            \
        for (uint64_t drop = k - found - 1; drop > 0; --drop) m &= m - 1;            \
        found = k;                                                                   \
        return i + static_cast<size_t>(__builtin_ctzll(m)) + 1;                      \
    }                                                                                \
    for (; i < n; ++i)                                                               \
        if (p[i] == '\n' && ++found == k) return i + 1;                              \
    return n;

// Bit j of the result is set when p[j] is a newline, for j from 0 to 63; the caller must have 64
// readable bytes at p.
inline uint64_t newline_bits_sse2(const char* p) {
    const __m128i nl = _mm_set1_epi8('\n');
    uint64_t m = 0;
    for (int k = 0; k < 4; ++k) {
        __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * k));
        m |= static_cast<uint64_t>(static_cast<uint16_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, nl)))) << (16 * k);
    }
    return m;
}

__attribute__((target("avx2"))) inline uint64_t newline_bits_avx2(const char* p) {
    const __m256i nl = _mm256_set1_epi8('\n');
    __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
    __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 32));
    // The mask comes back as a signed int. Without the cast to uint32_t, a newline in byte 31
    // would sign-extend and set all the upper 32 bits, which belong to the second half.
    uint64_t lo = static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(a, nl)));
    uint64_t hi = static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(b, nl)));
    return lo | hi << 32;
}

// Whole blocks are passed by their newline count; in the block holding the k-th, the lower set
// bits are cleared and the next one gives the offset. With newlines at 5, 70 and 80 and k = 3, the
// first block leaves found at 1, the second clears bit 6, finds bit 16 and returns 64 + 16 + 1 =
// 81. k must be at least 1, since k - found - 1 is unsigned.
__attribute__((target("avx2,popcnt,bmi"))) size_t skip_avx2(const char* p, size_t n, uint64_t k, uint64_t& found) {
    VARNEL_SKIP_NEWLINES(newline_bits_avx2)
}

size_t skip_sse2(const char* p, size_t n, uint64_t k, uint64_t& found) { VARNEL_SKIP_NEWLINES(newline_bits_sse2) }

#undef VARNEL_SKIP_NEWLINES

bool has_avx2() {
    static const bool has = [] {
        __builtin_cpu_init();
        // All three features are required because skip_avx2 is compiled for all three; a CPU
        // lacking one takes the SSE2 forms everywhere. The answer is worked out once and kept.
        return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("popcnt") && __builtin_cpu_supports("bmi");
    }();
    return has;
}

// Goes on from i byte by byte, both for the leftover after the last full block and to find the
// exact byte inside a block that failed the wide test.
size_t ascii_tail(const char* p, size_t n, size_t i) {
    while (i < n && static_cast<unsigned char>(p[i]) < 0x80) ++i;
    return i;
}

size_t ascii_sse2(const char* p, size_t n) {
    size_t i = 0;
    for (; n - i >= 64; i += 64) {
        __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
        __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i + 16));
        __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i + 32));
        __m128i d = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i + 48));
        // A byte of 0x80 or more has its top bit set, and OR keeps that bit from any of the four
        // vectors, so one mask tests 64 bytes. The break leaves i at the start of the block for
        // ascii_tail to search.
        if (_mm_movemask_epi8(_mm_or_si128(_mm_or_si128(a, b), _mm_or_si128(c, d)))) break;
    }
    return ascii_tail(p, n, i);
}

__attribute__((target("avx2"))) size_t ascii_avx2(const char* p, size_t n) {
    size_t i = 0;
    for (; n - i >= 128; i += 128) {
        __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + i));
        __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + i + 32));
        __m256i c = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + i + 64));
        __m256i d = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + i + 96));
        if (_mm256_movemask_epi8(_mm256_or_si256(_mm256_or_si256(a, b), _mm256_or_si256(c, d)))) break;
    }
    return ascii_tail(p, n, i);
}

}  // namespace

size_t ascii_prefix(const char* p, size_t n) { return has_avx2() ? ascii_avx2(p, n) : ascii_sse2(p, n); }

size_t count_newlines(const char* p, size_t n) { return has_avx2() ? count_avx2(p, n) : count_sse2(p, n); }

// `found` is set afresh at each call, not added to, so a caller scanning several pieces must keep
// its own sum.
size_t skip_newlines(const char* p, size_t n, uint64_t k, uint64_t& found) {
    return has_avx2() ? skip_avx2(p, n, k, found) : skip_sse2(p, n, k, found);
}

}  // namespace varnel::core::tools
