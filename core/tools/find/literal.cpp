/*
 * Finds places in a byte buffer where a regular expression could match, without running it. One
 * half reads the pattern and extracts literals that a match must contain, or a window of byte sets
 * it must pass through, and returns an empty result for syntax it does not follow. The other half,
 * LiteralSet and ClassWindow, searches for these: up to two probes sieve a block of start
 * positions, and survivors are compared in full. Both searches run AVX2 blocks if the CPU has
 * them, then 16-byte blocks, then single steps, handing on the position i.
 */
#include "core/tools/find/literal.hpp"

#include <immintrin.h>

#include <algorithm>
#include <cctype>
#include <vector>

#include "core/tools/find/search.hpp"
#include "protocol/utf8.hpp"

namespace varnel::core::inline tools::inline find {

using protocol::decode_utf8;

// Bytes from the most to the least common, as counted over 300 MB of headers,
// manual pages, scripts and documents; a byte not listed is rarer than all.
constexpr std::string_view kCommonBytes =
    " etsniao_r\n"
    "clpdmu,/fThS:EyOA)(Ig1bP0*NCR.L><2v-k=;xD3BwM\"#F54\t"
    "69UG87VHX&{}K'\\[]YzjW`q~$+@|!QJZ\xC2\xA0\xD0%^\xE2";

// A higher rank means a rarer byte: space has 0, "e" has 1, and an unlisted byte gets the length
// of the list, above all listed ones.
int byte_rank(unsigned char c) {
    size_t at = kCommonBytes.find(static_cast<char>(c));
    return at == std::string_view::npos ? static_cast<int>(kCommonBytes.size()) : static_cast<int>(at);
}

namespace {

// The runs of literal text every match of p holds, in order; `whole` as for
// required_literal. Empty when p's shape is beyond this reading.
std::vector<std::string> literal_runs(std::string_view p, bool icase, bool* whole) {
    std::vector<std::string> runs;
    // cur gathers adjacent literal characters. Whatever else comes between calls flush(), because
    // the text before and after it need not be adjacent in a match.
    std::string cur;
    size_t last_atom = 0;  // bytes of the last literal character in cur, 0 when the last atom was not one
    bool all_literal = true;
    auto flush = [&] {
        if (!cur.empty()) runs.push_back(cur);
        cur.clear();
        last_atom = 0;
    };
    auto skip_class = [&](size_t i) -> size_t {  // p[i] == '['; returns index after ']'
        size_t j = i + 1;
        if (j < p.size() && p[j] == '^') ++j;
        // A "]" directly after "[" or "[^" is a member and does not close the class.
        if (j < p.size() && p[j] == ']') ++j;
        while (j < p.size() && p[j] != ']') {
            if (p[j] == '\\') ++j;
            else if (p[j] == '[' && j + 1 < p.size() && p[j + 1] == ':') {
                size_t e = p.find(":]", j + 2);
                if (e != std::string_view::npos) j = e + 1;
            }
            ++j;
        }
        return j + 1;
    };
    size_t i = 0;
    while (i < p.size()) {
        char c = p[i];
        // No text is known to be common to both sides of a "|". One inside a group does not get
        // here, because groups are skipped whole.
        if (c == '|') return *whole = false, std::vector<std::string>();
        if (c == '(') {
            all_literal = false;
            if (p.substr(i, 2) == "(?") {
                // A flag group without ":" changes the flags of what follows.
                size_t k = i + 2;
                while (k < p.size() && (isalpha(static_cast<unsigned char>(p[k])) || p[k] == '-')) ++k;
                if (k < p.size() && p[k] == ')') return *whole = false, std::vector<std::string>();
            }
            // The content of a group may be optional or hold branches, so it is not read:
            // "ab(cd)ef" gives "ab" and "ef". Escapes and classes are stepped over so that a
            // parenthesis inside them does not change the depth.
            flush();
            int depth = 0;
            while (i < p.size()) {
                if (p[i] == '\\') i += 2;
                else if (p[i] == '[') i = skip_class(i);
                else {
                    if (p[i] == '(') ++depth;
                    else if (p[i] == ')' && --depth == 0) {
                        ++i;
                        break;
                    }
                    ++i;
                }
            }
            continue;
        }
        if (c == '[') {
            all_literal = false;
            flush();
            i = skip_class(i);
            continue;
        }
        if (c == '*' || c == '?' || c == '+' || c == '{') {
            all_literal = false;
            bool optional = c == '*' || c == '?';
            size_t end = i + 1;
            if (c == '{') {
                size_t close = p.find('}', i);
                if (close == std::string_view::npos) return *whole = false, std::vector<std::string>();
                // Only a minimum that starts with 0 makes the character optional: "a{0,3}" does,
                // "a{2}" does not.
                optional = p.substr(i + 1, 1) == "0";
                end = close + 1;
            }
            if (end < p.size() && p[end] == '?') ++end;
            // The repeat binds to the last character alone: "abc*" leaves "ab", "abc+" keeps
            // "abc". last_atom counts bytes so that a multi-byte character is removed whole. The
            // run ends in both cases, as more copies may follow.
            if (last_atom && optional) cur.resize(cur.size() - last_atom);
            flush();
            i = end;
            continue;
        }
        if (c == '.' || c == '^' || c == '$' || c == ')') {
            all_literal = false;
            flush();
            ++i;
            continue;
        }
        if (c == '\\') {
            if (i + 1 >= p.size()) return *whole = false, std::vector<std::string>();
            char d = p[i + 1];
            // An escaped punctuation mark stands for itself, so "a\.b" is the single run "a.b" and
            // still counts as all literal.
            if (ispunct(static_cast<unsigned char>(d))) {
                cur += d;
                last_atom = 1;
                i += 2;
                continue;
            }
            // Giving up here costs only speed, while a wrongly read literal would hide matches.
            if (d == 'Q' || isdigit(static_cast<unsigned char>(d))) return *whole = false, std::vector<std::string>();
            all_literal = false;
            flush();
            i += 2;
            // The argument of the escape must not be taken for literal text: "\x41bc" gives the
            // run "bc", not "41bc".
            if ((d == 'x' || d == 'p' || d == 'P') && i < p.size() && p[i] == '{') {
                size_t close = p.find('}', i);
                i = close == std::string_view::npos ? p.size() : close + 1;
            } else if ((d == 'p' || d == 'P') && i < p.size()) {
                ++i;
            } else if (d == 'x') {
                i += 2;
            }
            continue;
        }
        // A literal character: one whole UTF-8 sequence.
        size_t j = i;
        protocol::decode_utf8(p, j);
        cur.append(p.data() + i, j - i);
        last_atom = j - i;
        i = j;
    }
    flush();
    // Ignoring case, only ASCII letters whose case has no other form in
    // Unicode keep the prefilter exact: k and s have the Kelvin and long-s forms.
    if (icase) {
        std::vector<std::string> split;
        for (auto& r : runs) {
            std::string piece;
            for (unsigned char ch : r) {
                unsigned char l = ascii_lower(ch);
                // "task" is cut down to "ta", and "disk1" gives "di" and "1". A cut also clears
                // all_literal, since the remaining run no longer stands for the whole pattern.
                if (ch >= 0x80 || l == 'k' || l == 's') {
                    if (!piece.empty()) split.push_back(piece);
                    piece.clear();
                    all_literal = false;
                } else {
                    piece += static_cast<char>(ch);
                }
            }
            if (!piece.empty()) split.push_back(piece);
        }
        runs = std::move(split);
    }
    *whole = all_literal && runs.size() == 1 && runs[0].find_first_of("\r\n") == std::string::npos;
    return runs;
}

}  // namespace

// Returns the longest run, the earliest one on a tie, or an empty string when nothing is required.
// A longer literal occurs in fewer places as a rule.
std::string required_literal(std::string_view p, bool icase, bool* whole) {
    std::string best;
    for (auto& r : literal_runs(p, icase, whole))
        if (r.size() > best.size()) best = r;
    return best;
}

// Reads the pattern again and returns the runs other than chosen, in pattern order. It needs the
// same p and icase that produced chosen, or the comparison below finds nothing to leave out.
std::vector<std::string> other_required_literals(std::string_view p, bool icase, const std::string& chosen) {
    bool whole = false;
    std::vector<std::string> runs = literal_runs(p, icase, &whole), out;
    bool skipped = false;
    for (auto& r : runs) {
        // Only the first run equal to chosen is dropped: in "ab.*ab" the second "ab" stays in the
        // list.
        if (!skipped && r == chosen) {
            skipped = true;
            continue;
        }
        if (r.size() >= 2 && out.size() < LiteralSet::kMaxLiterals) out.push_back(std::move(r));
    }
    return out;
}

namespace {

// The index after the class that starts at p[i] == '['.
size_t skip_class(std::string_view p, size_t i) {
    size_t j = i + 1;
    if (j < p.size() && p[j] == '^') ++j;
    if (j < p.size() && p[j] == ']') ++j;
    while (j < p.size() && p[j] != ']') {
        if (p[j] == '\\') ++j;
        else if (p[j] == '[' && j + 1 < p.size() && p[j + 1] == ':') {
            size_t e = p.find(":]", j + 2);
            if (e != std::string_view::npos) j = e + 1;
        }
        ++j;
    }
    // For an unclosed class this lies past p.size(), so callers must test i < p.size() before
    // reading on.
    return j + 1;
}

}  // namespace

std::vector<std::string> required_literal_set(std::string_view p, bool icase, bool* whole) {
    *whole = false;
    // Flag groups may reach across branches, and quoted text hides "|": both
    // are left to the expression.
    if (p.find("(?") != std::string_view::npos || p.find("\\Q") != std::string_view::npos) return {};
    // Splits at each "|" outside groups and classes; an escape is stepped over with the character
    // after it. A pattern without such a "|" leaves branches empty and is refused below.
    std::vector<std::string_view> branches;
    size_t start = 0;
    int depth = 0;
    for (size_t i = 0; i < p.size();) {
        char c = p[i];
        if (c == '\\') {
            i += 2;
        } else if (c == '[') {
            i = skip_class(p, i);
        } else {
            if (c == '(') ++depth;
            else if (c == ')') --depth;
            else if (c == '|' && depth == 0) {
                branches.push_back(p.substr(start, i - start));
                start = i + 1;
            }
            ++i;
        }
    }
    if (branches.empty() || start > p.size()) return {};
    branches.push_back(p.substr(start));
    if (branches.size() > LiteralSet::kMaxLiterals) return {};
    std::vector<std::string> out;
    bool all_whole = true;
    for (auto b : branches) {
        bool w = false;
        std::string lit = required_literal(b, icase, &w);
        // The set works only if a match of any branch contains one of its literals, so one branch
        // without a literal of two bytes spoils it. "error|warn(ing)?" gives "error" and "warn"
        // with whole false, while "error|warn" gives the same literals with whole true.
        if (lit.size() < 2) return {};
        all_whole = all_whole && w;
        out.push_back(std::move(lit));
    }
    *whole = all_whole;
    return out;
}

// Prepares two probes per literal. The AVX2 check is made at run time, because find_avx2() uses
// instructions that a CPU without AVX2 cannot execute. When case is ignored the text is stored in
// lower case, which equal_at() relies on.
LiteralSet::LiteralSet(const std::vector<std::string>& lits, bool icase)
    : icase_(icase), avx2_(__builtin_cpu_supports("avx2")) {
    for (const auto& text : lits) {
        Lit l;
        l.text = text;
        if (icase_)
            for (auto& c : l.text) c = static_cast<char>(ascii_lower(static_cast<unsigned char>(c)));
        // The two rarest bytes are the sieve; among equally rare ones the
        // second lies as far along as it can, as neighbours tend to come together.
        size_t first = 0, second = 0;
        // Ignoring case, a probe meets the byte's commoner form too.
        auto rank = [&](size_t k) {
            unsigned char c = static_cast<unsigned char>(l.text[k]);
            int r = byte_rank(c);
            return icase_ && c >= 'a' && c <= 'z' ? std::min(r, byte_rank(c - 32)) : r;
        };
        if (l.text.size() > 1) {
            second = 1;
            if (rank(second) > rank(first)) std::swap(first, second);
        }
        // In "value" with case respected, "v" has rank 45 and stays first, while second moves from
        // "a" (6) to "l" (12) and then "u" (16), giving probes at 0 and 3. A literal of one byte
        // uses place 0 for both probes.
        for (size_t k = 2; k < l.text.size(); ++k) {
            if (rank(k) > rank(first)) second = first, first = k;
            else if (rank(k) >= rank(second)) second = k;
        }
        auto probe = [&](size_t at) {
            unsigned char c = static_cast<unsigned char>(l.text[at]);
            // lo and hi are the two cases of a letter, or the same byte twice when there is no
            // other case to accept.
            return Probe{at, c, static_cast<unsigned char>((icase_ && c >= 'a' && c <= 'z') ? c - 32 : c)};
        };
        l.a = probe(first);
        l.b = probe(second);
        // The block loops use the longest literal as their margin, so that no load or comparison
        // runs past the buffer.
        longest_ = std::max(longest_, l.text.size());
        lits_.push_back(std::move(l));
    }
}

// The caller must make sure that l.text.size() bytes can be read at p.
bool LiteralSet::equal_at(const Lit& l, const char* p) const {
    if (!icase_) return memcmp(p, l.text.data(), l.text.size()) == 0;
    for (size_t k = 0; k < l.text.size(); ++k)
        if (ascii_lower(static_cast<unsigned char>(p[k])) != static_cast<unsigned char>(l.text[k])) return false;
    return true;
}

// WIDTH starts at a time while every probe's load stays inside the buffer,
// leaving `i` where it stopped; SIEVE(probe, at) gives the starts whose probe
// byte matches as a bit mask.
#define VARNEL_SIEVE_LOOP(WIDTH, SIEVE)                                                        \
    for (; n >= longest_ + (WIDTH) && i <= n - longest_ - (WIDTH); i += (WIDTH)) {             \
        uint32_t masks[kMaxLiterals];                                                          \
        uint32_t any = 0;                                                                      \
        for (size_t j = 0; j < lits_.size(); ++j) {                                            \
            masks[j] = SIEVE(lits_[j].a, hay + i) & SIEVE(lits_[j].b, hay + i);                \
            any |= masks[j];                                                                   \
        }                                                                                      \
        while (any) {                                                                          \
            unsigned bit = static_cast<unsigned>(__builtin_ctz(any));                          \
            for (size_t j = 0; j < lits_.size(); ++j)                                          \
                if ((masks[j] >> bit & 1) && equal_at(lits_[j], hay + i + bit)) return i + bit; \
            any &= any - 1;                                                                    \
        }                                                                                      \
    }

// A result of npos means only that the full blocks held nothing. i is a reference, so find() goes
// on from the first start not yet tested.
__attribute__((target("avx2"))) size_t LiteralSet::find_avx2(const char* hay, size_t n, size_t& i) const {
    auto sieve = [&](const Probe& pr, const char* at) __attribute__((target("avx2"))) {
        __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at + pr.at));
        __m256i eq = _mm256_cmpeq_epi8(v, _mm256_set1_epi8(static_cast<char>(pr.lo)));
        // The second comparison is left out when both forms are the same byte.
        if (pr.hi != pr.lo) eq = _mm256_or_si256(eq, _mm256_cmpeq_epi8(v, _mm256_set1_epi8(static_cast<char>(pr.hi))));
        return static_cast<uint32_t>(_mm256_movemask_epi8(eq));
    };
    VARNEL_SIEVE_LOOP(32, sieve)
    return std::string::npos;
}

// Returns the lowest start at or after from where one of the literals occurs, but not which one.
// The mask bits are taken from low to high and the blocks in order, which keeps the result
// leftmost. If from is at or past n, no loop runs and the result is npos.
size_t LiteralSet::find(const char* hay, size_t n, size_t from) const {
    size_t i = from;
    if (avx2_) {
        size_t r = find_avx2(hay, n, i);
        if (r != std::string::npos) return r;
    }
    auto sieve = [&](const Probe& pr, const char* at) {
        __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at + pr.at));
        __m128i eq = _mm_cmpeq_epi8(v, _mm_set1_epi8(static_cast<char>(pr.lo)));
        if (pr.hi != pr.lo) eq = _mm_or_si128(eq, _mm_cmpeq_epi8(v, _mm_set1_epi8(static_cast<char>(pr.hi))));
        return static_cast<uint32_t>(_mm_movemask_epi8(eq));
    };
    // What is left: sixteen starts at a time, then one at a time.
    VARNEL_SIEVE_LOOP(16, sieve)
    for (; i < n; ++i)
        for (const Lit& l : lits_) {
            // Near the end a short literal may still fit where a longer one does not, so the room
            // is tested for each literal. i < n holds here, so n - i cannot wrap.
            if (l.text.size() > n - i) continue;
            unsigned char c = static_cast<unsigned char>(hay[i + l.a.at]);
            if ((c == l.a.lo || c == l.a.hi) && equal_at(l, hay + i)) return i;
        }
    return std::string::npos;
}

#undef VARNEL_SIEVE_LOOP

// ------------------------------------------------------------------ class windows

namespace {

using ByteSet = std::bitset<128>;

// hi must stay below 128, because bitset::set throws beyond its size. A reversed range adds
// nothing.
void add_range(ByteSet& s, unsigned char lo, unsigned char hi) {
    for (unsigned c = lo; c <= hi; ++c) s.set(c);
}

// The set of an escape inside or outside a class (p[i] == '\\'), moving i
// past it; false when it is not one this reading knows.
bool escape_set(std::string_view p, size_t& i, ByteSet& s) {
    if (i + 1 >= p.size()) {
        i = p.size();
        return false;
    }
    unsigned char d = static_cast<unsigned char>(p[i + 1]);
    // i moves past both characters even when the escape turns out to be unknown.
    // ClassWindow::of_pattern depends on this, as it then looks for an argument at p[i] and for
    // the letter at p[i - 1].
    i += 2;
    if (d == 'd') add_range(s, '0', '9');
    else if (d == 'w') add_range(s, '0', '9'), add_range(s, 'A', 'Z'), add_range(s, 'a', 'z'), s.set('_');
    else if (d < 0x80 && ispunct(d)) s.set(d);
    else return false;
    return true;
}

// The set of a class (p[i] == '['); `known` false for negated, named and
// non-ASCII classes. Moves i past the class.
ByteSet class_set(std::string_view p, size_t& i, bool& known) {
    ByteSet s;
    size_t end = skip_class(p, i);
    size_t j = i + 1;
    // A negated class also lets in bytes from 0x80 up, which a ByteSet cannot hold. When known
    // ends up false, the caller must ignore the set, which may be half filled.
    known = j < p.size() && p[j] != '^';
    if (j < p.size() && p[j] == ']') s.set(']'), ++j;
    auto one = [&](size_t& k, ByteSet& into) -> int {  // a single byte, or -1 after adding a set
        unsigned char c = static_cast<unsigned char>(p[k]);
        if (c == '\\') {
            // An escaped punctuation mark comes back as a byte, not as a set, so it can serve as
            // either end of a range.
            if (k + 1 < p.size() && p[k + 1] < 0x7F && ispunct(static_cast<unsigned char>(p[k + 1]))) {
                k += 2;
                return static_cast<unsigned char>(p[k - 1]);
            }
            if (!escape_set(p, k, into)) known = false;
            return -1;
        }
        if (c >= 0x80 || (c == '[' && k + 1 < p.size() && p[k + 1] == ':')) {
            known = false;
            ++k;
            return -1;
        }
        ++k;
        return c;
    };
    // end lies just past the "]", so j + 1 < end keeps the closing bracket out of the set.
    while (known && j + 1 < end) {
        int lo = one(j, s);
        if (lo < 0 || !known) continue;
        // The "-" makes a range only if something stands between it and the "]"; in "[a-]" it is
        // read as a member on the next turn.
        if (j + 2 < end && p[j] == '-') {
            size_t k = j + 1;
            int hi = one(k, s);
            // A range cannot end in a set, as in "[a-\d]", so the class is given up.
            if (hi < 0) {
                known = false;
                break;
            }
            add_range(s, static_cast<unsigned char>(lo), static_cast<unsigned char>(hi));
            j = k;
        } else {
            s.set(static_cast<size_t>(lo));
        }
    }
    i = end;
    return s;
}

// How often a byte of the set turns up, in units that only compare.
double set_weight(const ByteSet& s) {
    // Sums 1 / (rank + 1), so a common byte weighs much and a lower sum means a rarer set: space
    // alone weighs 1, the ten digits together about 0.19.
    double w = 0;
    for (unsigned c = 0; c < 128; ++c)
        if (s.test(c)) w += 1.0 / (byte_rank(static_cast<unsigned char>(c)) + 1);
    return w;
}

// The one range a set is, when it is one.
bool as_range(const ByteSet& s, unsigned char& lo, unsigned char& hi) {
    // Succeeds only for members without a gap: "[a-f]" is one range, "\w" is several. An empty set
    // is refused. The SIMD sieve needs this, because it tests a single range per probe.
    int first = -1, last = -1;
    for (int c = 0; c < 128; ++c)
        if (s.test(static_cast<size_t>(c))) {
            if (first < 0) first = c;
            else if (last != c - 1) return false;
            last = c;
        }
    if (first < 0) return false;
    lo = static_cast<unsigned char>(first), hi = static_cast<unsigned char>(last);
    return true;
}

}  // namespace

// About what two digits side by side score; a sieve no better is not used.
constexpr double kMaxScore = 0.03;

// Cuts the pattern into windows, which are runs of adjacent places with a known byte set for each,
// and keeps the one whose sieve lets the fewest bytes through. An empty result means that no
// window was worth using. Sets follow the pattern as written, without folding case.
ClassWindow ClassWindow::of_pattern(std::string_view p) {
    std::vector<std::vector<ByteSet>> windows;
    std::vector<ByteSet> cur;
    bool full = false;  // cur reached kMaxWidth: it stays a prefix until it ends
    auto end_window = [&] {
        // A window of one place is dropped.
        if (cur.size() >= 2) windows.push_back(cur);
        cur.clear();
        full = false;
    };
    auto push = [&](const ByteSet& s, uint64_t times) {
        // Stops once the window is full, so a huge repeat count costs no time or memory.
        for (uint64_t k = 0; k < times && !full; ++k) {
            cur.push_back(s);
            full = cur.size() == kMaxWidth;
        }
    };
    size_t i = 0;
    while (i < p.size()) {
        unsigned char c = static_cast<unsigned char>(p[i]);
        // Groups and alternations are beyond a plain sequence.
        if (c == '(' || c == ')' || c == '|' || c == '*' || c == '+' || c == '?') return {};
        ByteSet set;
        bool known = true;
        if (c == '[') {
            set = class_set(p, i, known);
        } else if (c == '\\') {
            if (i + 1 < p.size() && (p[i + 1] == 'Q' || isdigit(static_cast<unsigned char>(p[i + 1])))) return {};
            bool braced = i + 2 < p.size() && (p[i + 1] == 'x' || p[i + 1] == 'p' || p[i + 1] == 'P');
            known = escape_set(p, i, set);
            if (!known && braced) {
                // Skips the argument of \x, \p or \P, so that "\x41" does not leave "4" and "1"
                // behind as places. Without braces that is two characters for \x and one for the
                // others.
                if (p[i] == '{') {
                    size_t close = p.find('}', i);
                    i = close == std::string_view::npos ? p.size() : close + 1;
                } else {
                    i += p[i - 1] == 'x' ? 2 : 1;
                }
            }
        } else if (c == '.' || c == '^' || c == '$') {
            known = false;
            ++i;
        } else if (c >= 0x80) {
            known = false;
            decode_utf8(p, i);
        } else {
            set.set(c);
            ++i;
        }
        // Its repeat, if any: {n}, {n,}, {n,m}, *, + or ?, maybe lazy.
        uint64_t lo = 1, hi = 1;
        if (i < p.size() && (p[i] == '*' || p[i] == '+' || p[i] == '?')) {
            lo = p[i] == '+' ? 1 : 0;
            hi = p[i] == '?' ? 1 : UINT64_MAX;
            ++i;
        } else if (i < p.size() && p[i] == '{') {
            // At most six digits are read per number, which keeps a and b below 1000000. With
            // "{n}" both limits are n; with "{n,}" the upper one is unbounded.
            size_t k = i + 1, digits = 0;
            uint64_t a = 0, b = 0;
            while (k < p.size() && isdigit(static_cast<unsigned char>(p[k])) && digits < 6) a = a * 10 + (p[k++] - '0'), ++digits;
            bool ok = digits > 0;
            b = a;
            if (ok && k < p.size() && p[k] == ',') {
                ++k;
                b = UINT64_MAX;
                if (k < p.size() && isdigit(static_cast<unsigned char>(p[k]))) {
                    b = 0;
                    for (digits = 0; k < p.size() && isdigit(static_cast<unsigned char>(p[k])) && digits < 6; ++digits)
                        b = b * 10 + (p[k++] - '0');
                }
            }
            // Otherwise the brace is a character of its own.
            if (ok && k < p.size() && p[k] == '}') lo = a, hi = b, i = k + 1;
        }
        if (lo != 1 || hi != 1) {
            // A lazy mark changes which match is preferred, not which bytes may stand there, so it
            // is skipped. A further repeat sign is more than this reader follows.
            if (i < p.size() && p[i] == '?') ++i;
            if (i < p.size() && (p[i] == '*' || p[i] == '+' || p[i] == '?' || p[i] == '{')) return {};
        }
        // An unknown set, or an item that may be absent, breaks adjacency, so the window ends
        // there.
        if (!known || lo == 0) {
            end_window();
        } else if (lo == hi) {
            push(set, lo);
        } else {
            // The first copies join what came before, the last ones what follows.
            push(set, lo);
            // "[0-9]{2,4}-" gives one window of two digits and another of two digits and "-". The
            // number of digits between the first two and the last two varies, so the two ends
            // cannot share a window.
            end_window();
            push(set, lo);
        }
    }
    end_window();

    ClassWindow best;
    double best_score = 0;
    for (auto& w : windows) {
        // The two rarest places that a range describes.
        size_t a = w.size(), b = w.size();
        for (size_t k = 0; k < w.size(); ++k) {
            unsigned char l, h;
            if (!as_range(w[k], l, h)) continue;
            // For the places "\d\d-" the first digit becomes a, the second b; then the rarer "-"
            // takes over a and pushes the first digit to b. Places that are not one range are
            // passed over here, but fits_at() still tests them.
            if (a == w.size() || set_weight(w[k]) < set_weight(w[a])) b = a, a = k;
            else if (b == w.size() || set_weight(w[k]) < set_weight(w[b])) b = k;
        }
        if (a == w.size()) continue;
        // With a single usable place both probes look at it, and its weight is then counted once.
        if (b == w.size()) b = a;
        // A sieve that lets many places through loses to the expression's own scan.
        double score = set_weight(w[a]) * (b == a ? 1.0 : set_weight(w[b]));
        // Two plain digit places score about 0.19 * 0.19 = 0.037 and are refused; a digit next to
        // "-" scores about 0.004 and passes. On a tie the earlier window stays.
        if (score > kMaxScore || (!best.empty() && score >= best_score)) continue;
        best = ClassWindow();
        best.sets_ = w;
        best.avx2_ = __builtin_cpu_supports("avx2");
        as_range(w[a], best.a_.lo, best.a_.hi);
        as_range(w[b], best.b_.lo, best.b_.hi);
        best.a_.at = a, best.b_.at = b;
        best_score = score;
    }
    return best;
}

// Reads sets_.size() bytes from p. The test for 0x80 has to come first, because bitset::test
// throws for an index outside its 128 bits.
bool ClassWindow::fits_at(const char* p) const {
    for (size_t k = 0; k < sets_.size(); ++k) {
        unsigned char c = static_cast<unsigned char>(p[k]);
        if (c >= 0x80 || !sets_[k].test(c)) return false;
    }
    return true;
}

// The first condition keeps the unsigned subtraction in the second from wrapping on a short
// buffer. Together they leave WIDTH bytes to load at any place of the window, and room for
// fits_at() at any start in the block.
#define VARNEL_WINDOW_LOOP(WIDTH, SIEVE)                                                   \
    for (; n >= sets_.size() + (WIDTH) && i <= n - sets_.size() - (WIDTH); i += (WIDTH)) { \
        uint32_t any = SIEVE(a_, hay + i) & SIEVE(b_, hay + i);                            \
        while (any) {                                                                      \
            unsigned bit = static_cast<unsigned>(__builtin_ctz(any));                      \
            if (fits_at(hay + i + bit)) return i + bit;                                    \
            any &= any - 1;                                                                \
        }                                                                                  \
    }

__attribute__((target("avx2"))) size_t ClassWindow::find_avx2(const char* hay, size_t n, size_t& i) const {
    // Bytes in [lo, hi] are those whose distance above lo is at most hi - lo.
    auto sieve = [&](const Probe& pr, const char* at) __attribute__((target("avx2"))) {
        __m256i v = _mm256_sub_epi8(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(at + pr.at)),
                                    _mm256_set1_epi8(static_cast<char>(pr.lo)));
        // The subtraction wraps, so bytes below lo become large and fail as well. For digits the
        // limit is 9: "5" gives 5 and passes, "/" gives 255 and ":" gives 10, and both fail.
        __m256i in = _mm256_cmpeq_epi8(_mm256_min_epu8(v, _mm256_set1_epi8(static_cast<char>(pr.hi - pr.lo))), v);
        return static_cast<uint32_t>(_mm256_movemask_epi8(in));
    };
    VARNEL_WINDOW_LOOP(32, sieve)
    return std::string::npos;
}

// Returns the lowest start at or after from where the whole window fits, or npos. A hit marks a
// place that fits the window, not yet a match of the full pattern.
size_t ClassWindow::find(const char* hay, size_t n, size_t from) const {
    size_t i = from;
    if (avx2_) {
        size_t r = find_avx2(hay, n, i);
        if (r != std::string::npos) return r;
    }
    auto sieve = [&](const Probe& pr, const char* at) {
        __m128i v = _mm_sub_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(at + pr.at)),
                                 _mm_set1_epi8(static_cast<char>(pr.lo)));
        __m128i in = _mm_cmpeq_epi8(_mm_min_epu8(v, _mm_set1_epi8(static_cast<char>(pr.hi - pr.lo))), v);
        return static_cast<uint32_t>(_mm_movemask_epi8(in));
    };
    VARNEL_WINDOW_LOOP(16, sieve)
    for (; n >= sets_.size() && i <= n - sets_.size(); ++i) {
        // At most sixteen starts are left for this loop, so one probe ahead of the full test is
        // enough.
        unsigned char c = static_cast<unsigned char>(hay[i + a_.at]);
        if (c >= a_.lo && c <= a_.hi && fits_at(hay + i)) return i;
    }
    return std::string::npos;
}

#undef VARNEL_WINDOW_LOOP

}  // namespace varnel::core::tools::find
