#pragma once
// The search's compiled pattern and the scan of one buffer for matching lines.
// A Compiled pattern is shared by every thread; each thread makes its own
// Matcher from it, as RE2's caches would otherwise be shared.
#include <re2/re2.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "core/tools/find/literal.hpp"

namespace varnel::core::inline tools::inline find {

struct Matcher {
    std::unique_ptr<re2::RE2> line_re;
    std::unique_ptr<re2::RE2> buf_re;  // null when scanning whole buffers could miss a line's match
    // Finds the candidates: the literal every match holds, or an
    // alternation's literals one of which every match holds. Empty when
    // there are none, or only one byte that buf_re finds faster.
    LiteralSet lit;
    bool ascii_lit = false;         // every literal of `lit` is ASCII
    ClassWindow win;                // finds the candidates when `lit` is empty
    std::vector<LiteralSet> also;   // further literals every match holds, each needed
    bool exact = false;             // a literal hit is a matching line
    bool dollar = false;            // "$" in the pattern: lines ending "\r\n" need per-line checks

    // False only when no line of buf can match. Needs no valid UTF-8: ASCII
    // literals and windows are in the raw bytes exactly when they are in
    // their repair, which only swaps bytes of 0x80 and above for others.
    bool may_match(const char* buf, size_t n) const {
        if (lit.empty()) return win.empty() || win.find(buf, n, 0) != std::string::npos;
        return !ascii_lit || lit.find(buf, n, 0) != std::string::npos;
    }
};

struct Compiled {
    std::string expr;
    bool icase = false;
    bool fold = false;  // the literals are found ignoring case: icase, or a leading "(?i)"
    std::string literal;
    std::vector<std::string> also;      // the other literals every match holds
    std::vector<std::string> literals;  // an alternation's, when there is no single literal
    ClassWindow window;                 // when there are neither
    bool exact = false;
    bool buf_ok = true;
    bool dollar = false;

    std::unique_ptr<Matcher> make() const;
};

// Throws varnel::Error "bad regex: …" for a pattern RE2 refuses or one too large.
Compiled compile_search(const std::string& pattern, bool literal, bool icase);

// Calls on_line(start, end) for each matching line of buf (valid UTF-8) in
// order, until it returns false. end excludes "\n" and one "\r" before it.
template <class F>
void scan_lines(const Matcher& m, const char* buf, size_t n, F&& on_line) {
    auto line_of = [&](size_t pos, size_t& ls, size_t& le) {
        const void* b = pos ? memrchr(buf, '\n', pos) : nullptr;
        ls = b ? static_cast<const char*>(b) - buf + 1 : 0;
        const void* e = memchr(buf + pos, '\n', n - pos);
        le = e ? static_cast<const char*>(e) - buf : n;
    };
    auto text_end = [&](size_t ls, size_t le) { return (le > ls && le < n + 1 && buf[le - 1] == '\r' && le < n) ? le - 1 : le; };
    auto verify = [&](size_t ls, size_t te) {
        return re2::RE2::PartialMatch(re2::StringPiece(buf + ls, te - ls), *m.line_re);
    };
    auto has_also = [&](size_t ls, size_t te) {
        for (const LiteralSet& a : m.also)
            if (a.find(buf + ls, te - ls, 0) == std::string::npos) return false;
        return true;
    };
    size_t pos = 0;
    bool has_cr = m.dollar && memchr(buf, '\r', n) != nullptr;
    if (!m.lit.empty() || !m.win.empty()) {
        while (pos < n) {
            size_t hit = m.lit.empty() ? m.win.find(buf, n, pos) : m.lit.find(buf, n, pos);
            if (hit == std::string::npos) return;
            size_t ls, le;
            line_of(hit, ls, le);
            size_t te = text_end(ls, le);
            if ((m.exact && !m.lit.empty()) || (has_also(ls, te) && verify(ls, te)))
                if (!on_line(ls, te)) return;
            pos = le + 1;
        }
        return;
    }
    if (m.buf_re && !has_cr) {
        re2::StringPiece text(buf, n);
        re2::StringPiece found;
        while (pos <= n) {
            if (pos == n && (n == 0 || buf[n - 1] == '\n')) return;  // no line starts here
            if (!m.buf_re->Match(text, pos, n, re2::RE2::UNANCHORED, &found, 1)) return;
            size_t s = found.data() - buf, e = s + found.size();
            if (s == n && n > 0 && buf[n - 1] == '\n') return;
            size_t ls, le;
            line_of(s, ls, le);
            size_t te = text_end(ls, le);
            // Inside one line's text the two expressions agree; across lines,
            // or over a "\r" the line does not own, the line itself decides.
            bool ok = e <= te || verify(ls, te);
            if (ok && !on_line(ls, te)) return;
            pos = le + 1;
        }
        return;
    }
    while (pos < n) {
        const void* e = memchr(buf + pos, '\n', n - pos);
        size_t le = e ? static_cast<const char*>(e) - buf : n;
        size_t te = text_end(pos, le);
        if (verify(pos, te) && !on_line(pos, te)) return;
        pos = le + 1;
    }
}

}  // namespace varnel::core::tools::find
