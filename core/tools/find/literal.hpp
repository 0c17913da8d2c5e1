#pragma once
// Byte-level search used before any regular expression runs: finders for the
// literal a pattern requires (required_literal, search.hpp) or, for an
// alternation, the literals one of which every match contains; for a pattern
// with neither, a run of byte classes. LiteralSet and ClassWindow are
// immutable once made: any thread may call find() on them.
#include <bitset>
#include <cstddef>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "protocol/ascii.hpp"

namespace varnel::core::inline tools::inline find {

using protocol::ascii_lower;

// How rare a byte is in source and text, higher for rarer: the rarest bytes
// of a literal make the best prefilter probes.
int byte_rank(unsigned char c);

// For a pattern whose top level is an alternation: one literal per branch
// (each at least two bytes) such that every match contains one of them; empty
// when some branch has none or the pattern is not of that shape. `whole` is
// set when every branch is nothing but its literal.
std::vector<std::string> required_literal_set(std::string_view pattern, bool ignore_case, bool* whole);

// The literal runs (each at least two bytes, at most LiteralSet::kMaxLiterals)
// that every match holds besides `chosen`, the one required_literal gave: a
// line that lacks one of them cannot match.
std::vector<std::string> other_required_literals(std::string_view pattern, bool ignore_case, const std::string& chosen);

// Finds the first place any of a few literals starts, optionally ignoring
// ASCII letter case: 32 (or, without AVX2, 16) positions at a time, each
// literal sieved by its two rarest bytes, then checked whole. A set of one
// literal is how a single required literal is found: the sieve beats memmem.
class LiteralSet {
public:
    static constexpr size_t kMaxLiterals = 8;

    LiteralSet() = default;
    // At most kMaxLiterals non-empty literals.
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
    size_t find_avx2(const char* hay, size_t n, size_t& i) const;

    std::vector<Lit> lits_;
    bool icase_ = false;
    bool avx2_ = false;
    size_t longest_ = 0;
};

// A run of byte classes every match holds side by side, for a pattern with
// no literal to look for: "[A-Z]{2,}_\d{4}" holds "[A-Z][A-Z]_[0-9][0-9][0-9][0-9]".
// Found by sieving its two rarest places, each a byte or a range of bytes.
class ClassWindow {
public:
    static constexpr size_t kMaxWidth = 32;

    ClassWindow() = default;
    // Empty unless `pattern` (matched with letter case) is a plain sequence
    // of ASCII characters, simple classes and repeats of them, holding such
    // a run at least two wide of which two places are a byte or a range.
    static ClassWindow of_pattern(std::string_view pattern);
    bool empty() const { return sets_.empty(); }

    // Position of the first start of the run at or after `from`, or npos.
    size_t find(const char* hay, size_t n, size_t from) const;

private:
    struct Probe {
        size_t at;
        unsigned char lo, hi;  // the range of bytes at that place
    };
    bool fits_at(const char* p) const;
    size_t find_avx2(const char* hay, size_t n, size_t& i) const;

    std::vector<std::bitset<128>> sets_;  // the bytes each place allows (all ASCII)
    Probe a_{}, b_{};
    bool avx2_ = false;
};

}  // namespace varnel::core::tools::find
