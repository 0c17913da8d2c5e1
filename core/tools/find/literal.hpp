#pragma once
// Byte-level search used before any regular expression runs: finders for the
// literal a pattern requires (required_literal, search.hpp) or, for an
// alternation, the literals one of which every match contains.
#include <emmintrin.h>

#include <cstddef>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

namespace varnel::core {

inline unsigned char ascii_lower(unsigned char c) { return (c >= 'A' && c <= 'Z') ? c + 32 : c; }

// Bytes that are rare in source text make the best prefilter probes.
int byte_rank(unsigned char c);

// For a pattern whose top level is an alternation: one literal per branch
// (each at least two bytes) such that every match contains one of them; empty
// when some branch has none or the pattern is not of that shape. `whole` is
// set when every branch is nothing but its literal.
std::vector<std::string> required_literal_set(std::string_view pattern, bool ignore_case, bool* whole);

// Finds a literal, optionally ignoring ASCII letter case.
class LiteralFinder {
public:
    LiteralFinder() = default;
    LiteralFinder(std::string lit, bool icase) : lit_(std::move(lit)), icase_(icase) {
        if (icase_)
            for (auto& c : lit_) c = static_cast<char>(ascii_lower(static_cast<unsigned char>(c)));
        // The rarest byte of the needle is the probe.
        int best = -1;
        for (size_t k = 0; k < lit_.size(); ++k) {
            int r = byte_rank(static_cast<unsigned char>(lit_[k]));
            if (r > best) best = r, probe_ = k;
        }
        unsigned char c = static_cast<unsigned char>(lit_[probe_]);
        lo_ = c;
        hi_ = (icase_ && c >= 'a' && c <= 'z') ? c - 32 : c;
    }
    bool empty() const { return lit_.empty(); }
    size_t size() const { return lit_.size(); }

    // Position of the first occurrence at or after `from`, or npos.
    size_t find(const char* hay, size_t n, size_t from) const {
        if (!icase_) {
            if (from >= n) return std::string::npos;
            const void* r = memmem(hay + from, n - from, lit_.data(), lit_.size());
            return r ? static_cast<const char*>(r) - hay : std::string::npos;
        }
        size_t m = lit_.size();
        if (n < m) return std::string::npos;
        const __m128i vlo = _mm_set1_epi8(static_cast<char>(lo_));
        const __m128i vhi = _mm_set1_epi8(static_cast<char>(hi_));
        size_t last = n - m;  // last possible start
        size_t i = from;
        while (i <= last) {
            if (i + 16 <= last + 1) {
                __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(hay + i + probe_));
                unsigned mask = _mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi8(v, vlo), _mm_cmpeq_epi8(v, vhi)));
                while (mask) {
                    unsigned b = __builtin_ctz(mask);
                    if (equal_at(hay + i + b)) return i + b;
                    mask &= mask - 1;
                }
                i += 16;
            } else {
                unsigned char c = static_cast<unsigned char>(hay[i + probe_]);
                if ((c == lo_ || c == hi_) && equal_at(hay + i)) return i;
                ++i;
            }
        }
        return std::string::npos;
    }

private:
    bool equal_at(const char* p) const {
        for (size_t k = 0; k < lit_.size(); ++k)
            if (ascii_lower(static_cast<unsigned char>(p[k])) != static_cast<unsigned char>(lit_[k])) return false;
        return true;
    }
    std::string lit_;
    bool icase_ = false;
    size_t probe_ = 0;
    unsigned char lo_ = 0, hi_ = 0;
};

// Finds the first place any of a few literals starts, optionally ignoring
// ASCII letter case: sixteen positions at a time, each literal sieved by its
// two rarest bytes, then checked whole.
class LiteralSet {
public:
    static constexpr size_t kMaxLiterals = 8;

    LiteralSet() = default;
    // Each literal at least two bytes; at most kMaxLiterals of them.
    LiteralSet(const std::vector<std::string>& lits, bool icase);
    bool empty() const { return lits_.empty(); }

    // Position of the first occurrence of any literal at or after `from`, or npos.
    size_t find(const char* hay, size_t n, size_t from) const;

private:
    struct Probe {
        size_t at;
        unsigned char lo, hi;  // the byte in both cases (the same when case matters)
    };
    struct Lit {
        std::string text;  // lower-cased when case is ignored
        Probe a, b;
    };
    bool equal_at(const Lit& l, const char* p) const;

    std::vector<Lit> lits_;
    bool icase_ = false;
    size_t reach_ = 0;  // bytes a probe may look past a start, plus 16
};

}  // namespace varnel::core
