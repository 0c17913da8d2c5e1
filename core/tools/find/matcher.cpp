#include "core/tools/find/matcher.hpp"

#include <algorithm>
#include <cctype>
#include <cstdint>

#include "core/tools/find/search.hpp"
#include "protocol/error.hpp"

namespace varnel::core::inline tools::inline find {

namespace {

constexpr int64_t kRegexMemory = 64 << 20;
// The compiled expression may take this many bytes; an instruction counts 16.
constexpr int kProgramLimit = 1048576;
constexpr int kBytesPerInstruction = 16;

re2::RE2::Options regex_options(bool icase) {
    re2::RE2::Options o;
    o.set_log_errors(false);
    o.set_case_sensitive(!icase);
    o.set_max_mem(kRegexMemory);
    o.set_encoding(re2::RE2::Options::EncodingUTF8);
    return o;
}

// The flag groups the pattern opens with ("(?i)", "(?sm)", …): RE2 keeps
// their flags to the end of the pattern, across "|" too, so what follows is
// read for literals as if those flags were options. Answers what follows and
// whether case is ignored there; a group that clears a flag ("(?-i)") or
// holds one RE2 lacks ends the reading.
std::string_view after_leading_flags(std::string_view p, bool& icase) {
    while (p.starts_with("(?")) {
        size_t k = 2;
        bool fold = false;
        while (k < p.size() && (p[k] == 'i' || p[k] == 'm' || p[k] == 's' || p[k] == 'U')) fold |= p[k++] == 'i';
        if (k == 2 || k >= p.size() || p[k] != ')') break;
        icase = icase || fold;
        p.remove_prefix(k + 1);
    }
    return p;
}

}  // namespace

std::unique_ptr<Matcher> Compiled::make() const {
    auto m = std::make_unique<Matcher>();
    m->line_re = std::make_unique<re2::RE2>(expr, regex_options(icase));
    if (buf_ok) {
        m->buf_re = std::make_unique<re2::RE2>("(?m)" + expr, regex_options(icase));
        if (!m->buf_re->ok()) m->buf_re.reset();
    }
    // A one-byte literal is left to buf_re when there is one: as a sieve it lets too much through.
    std::vector<std::string> lits = literals;
    if (!literal.empty()) lits = literal.size() >= 2 || !m->buf_re ? std::vector<std::string>{literal} : std::vector<std::string>{};
    m->lit = LiteralSet(lits, fold);
    m->ascii_lit = std::all_of(lits.begin(), lits.end(), [](const std::string& l) {
        return std::all_of(l.begin(), l.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
    });
    if (m->lit.empty()) m->win = window;
    for (const auto& a : also) m->also.emplace_back(std::vector<std::string>{a}, fold);
    m->exact = exact;
    m->dollar = dollar;
    return m;
}

Compiled compile_search(const std::string& pattern, bool literal, bool icase) {
    Compiled c;
    c.icase = icase;
    c.expr = literal ? re2::RE2::QuoteMeta(pattern) : pattern;
    re2::RE2 probe(c.expr, regex_options(icase));
    if (!probe.ok()) throw Error("bad regex: " + probe.error());
    if (static_cast<int64_t>(probe.ProgramSize()) * kBytesPerInstruction > kProgramLimit)
        throw Error("bad regex: compiled expression exceeds the size limit of " + std::to_string(kProgramLimit) +
                    " bytes");
    bool whole = false;
    c.fold = icase;
    const std::string_view body = after_leading_flags(c.expr, c.fold);
    c.literal = required_literal(body, c.fold, &whole);
    c.exact = whole && !c.literal.empty();
    if (!c.exact && c.literal.size() >= 2) c.also = other_required_literals(body, c.fold, c.literal);
    if (c.literal.empty()) {
        c.literals = required_literal_set(body, c.fold, &whole);
        c.exact = whole && !c.literals.empty();
    }
    // Letter case folds beyond ASCII (K, S): windows are for matching with case.
    if (!c.fold && c.literal.size() < 2 && c.literals.empty()) c.window = ClassWindow::of_pattern(body);
    c.buf_ok = c.expr.find("\\A") == std::string::npos && c.expr.find("\\z") == std::string::npos;
    for (size_t k = c.expr.find("(?"); c.buf_ok && k != std::string::npos; k = c.expr.find("(?", k + 2)) {
        size_t j = k + 2;
        while (j < c.expr.size() && (isalpha(static_cast<unsigned char>(c.expr[j])) || c.expr[j] == '-')) {
            if (c.expr[j] == '-') c.buf_ok = false;
            ++j;
        }
    }
    c.dollar = c.expr.find('$') != std::string::npos;
    return c;
}

}  // namespace varnel::core::tools::find
