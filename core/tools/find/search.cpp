#include "core/tools/find/search.hpp"

#include <emmintrin.h>
#include <fcntl.h>
#include <re2/re2.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <functional>
#include <memory>
#include <thread>

#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/this_coro.hpp>

#include "core/tools/find/find.hpp"
#include "core/tools/find/glob.hpp"
#include "core/tools/paths.hpp"
#include "core/base/runtime.hpp"
#include "protocol/utf8.hpp"
#include "core/tools/tools.hpp"
#include "protocol/error.hpp"

namespace varnel::core {

namespace fs = std::filesystem;

// ------------------------------------------------------------------ text helpers

std::string clip_match_text(std::string_view line) {
    // Trailing white space goes, one scalar at a time from the end.
    while (!line.empty()) {
        size_t k = line.size() - 1;
        while (k > 0 && (static_cast<unsigned char>(line[k]) & 0xC0) == 0x80 && line.size() - k < 4) --k;
        size_t j = k;
        uint32_t c = protocol::decode_utf8(line, j);
        if (j != line.size()) break;  // a broken sequence is not white space
        if (!protocol::is_unicode_space(c)) break;
        line.remove_suffix(line.size() - k);
    }
    size_t i = 0, count = 0;
    while (i < line.size() && count < 300) {
        protocol::decode_utf8(line, i);
        ++count;
    }
    if (i >= line.size()) return std::string(line);
    std::string out(line.substr(0, i));
    out += "\xE2\x80\xA6";
    return out;
}

namespace {

// Bytes that are rare in source text make the best prefilter probes.
int byte_rank(unsigned char c) {
    if (c == ' ' || c == 'e' || c == 't' || c == 'a' || c == 'o' || c == 'i' || c == 'n' || c == 's' || c == 'r')
        return 0;
    if (c >= 'a' && c <= 'z') return 1;
    if (c == '\n' || c == '\t' || c == '(' || c == ')' || c == ';' || c == ',' || c == '.' || c == '_') return 1;
    if (c >= 'A' && c <= 'Z') return 2;
    if (c >= '0' && c <= '9') return 2;
    if (c >= 0x80) return 2;
    return 3;
}

inline unsigned char ascii_lower(unsigned char c) { return (c >= 'A' && c <= 'Z') ? c + 32 : c; }

size_t count_newlines(const char* p, size_t n) {
    size_t count = 0, i = 0;
    const __m128i nl = _mm_set1_epi8('\n');
    for (; i + 16 <= n; i += 16) {
        __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
        count += __builtin_popcount(_mm_movemask_epi8(_mm_cmpeq_epi8(v, nl)));
    }
    for (; i < n; ++i) count += p[i] == '\n';
    return count;
}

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

}  // namespace

// ------------------------------------------------------------------ literal extraction

std::string required_literal(std::string_view p, bool icase, bool* whole) {
    std::vector<std::string> runs;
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
        if (c == '|') return *whole = false, std::string();
        if (c == '(') {
            all_literal = false;
            if (p.substr(i, 2) == "(?") {
                // A flag group without ":" changes the flags of what follows.
                size_t k = i + 2;
                while (k < p.size() && (isalpha(static_cast<unsigned char>(p[k])) || p[k] == '-')) ++k;
                if (k < p.size() && p[k] == ')') return *whole = false, std::string();
            }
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
                if (close == std::string_view::npos) return *whole = false, std::string();
                optional = p.substr(i + 1, 1) == "0";
                end = close + 1;
            }
            if (end < p.size() && p[end] == '?') ++end;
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
            if (i + 1 >= p.size()) return *whole = false, std::string();
            char d = p[i + 1];
            if (ispunct(static_cast<unsigned char>(d))) {
                cur += d;
                last_atom = 1;
                i += 2;
                continue;
            }
            if (d == 'Q' || isdigit(static_cast<unsigned char>(d))) return *whole = false, std::string();
            all_literal = false;
            flush();
            i += 2;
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
    std::string best;
    for (auto& r : runs)
        if (r.size() > best.size()) best = r;
    *whole = all_literal && runs.size() == 1 && best.find_first_of("\r\n") == std::string::npos;
    return best;
}

std::vector<size_t> matching_line_indices(const std::vector<std::string_view>& lines, const re2::RE2& re) {
    std::vector<size_t> out;
    for (size_t i = 0; i < lines.size(); ++i)
        if (re2::RE2::PartialMatch(re2::StringPiece(lines[i].data(), lines[i].size()), re)) out.push_back(i);
    return out;
}

// ------------------------------------------------------------------ the matcher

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

// The expression and its helpers for one thread (RE2's caches would otherwise be shared).
struct Matcher {
    std::unique_ptr<re2::RE2> line_re;
    std::unique_ptr<re2::RE2> buf_re;  // null when scanning whole buffers could miss a line's match
    LiteralFinder lit;
    bool exact = false;             // a literal hit is a matching line
    bool dollar = false;            // "$" in the pattern: lines ending "\r\n" need per-line checks
};

struct Compiled {
    std::string expr;
    bool icase = false;
    std::string literal;
    bool exact = false;
    bool buf_ok = true;
    bool dollar = false;

    std::unique_ptr<Matcher> make() const {
        auto m = std::make_unique<Matcher>();
        m->line_re = std::make_unique<re2::RE2>(expr, regex_options(icase));
        if (buf_ok) {
            m->buf_re = std::make_unique<re2::RE2>("(?m)" + expr, regex_options(icase));
            if (!m->buf_re->ok()) m->buf_re.reset();
        }
        if (!literal.empty()) m->lit = LiteralFinder(literal, icase);
        m->exact = exact;
        m->dollar = dollar;
        return m;
    }
};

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
    c.literal = required_literal(c.expr, icase, &whole);
    c.exact = whole && !c.literal.empty();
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
    size_t pos = 0;
    bool has_cr = m.dollar && memchr(buf, '\r', n) != nullptr;
    bool use_lit = !m.lit.empty() && (m.lit.size() >= 2 || !m.buf_re);
    if (use_lit) {
        while (pos < n) {
            size_t hit = m.lit.find(buf, n, pos);
            if (hit == std::string::npos) return;
            size_t ls, le;
            line_of(hit, ls, le);
            size_t te = text_end(ls, le);
            if (m.exact || verify(ls, te))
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

enum class Mode : uint8_t { Content, Files, Count };

struct Record {
    uint64_t line;
    bool ctx;
    std::string text;
};

struct Hits {
    std::vector<Record> records;
    std::vector<uint32_t> block_starts;  // index into records of each matching line's block
};

struct Plan {
    std::vector<uint64_t> lines;
    std::vector<uint8_t> ctx;
    std::vector<uint32_t> block_starts;
};

struct FileResult {
    bool scanned = false;
    uint64_t n = 0;  // matching lines (exact in count mode; at least the truth's min with 1 in files mode)
    std::unique_ptr<Hits> hits;
};

// Numbers every search, so a thread's cached matcher is never taken for a
// later search whose Job happens to reuse the same address.
std::atomic<uint64_t> g_job_ids{0};

struct Job {
    Mode mode;
    uint64_t limit;
    uint64_t context;
    Compiled compiled;
    uint64_t id = ++g_job_ids;
};

struct ThreadState {
    std::vector<char> raw;
    std::string fixed;
    std::vector<uint64_t> match_lines;
    Plan plan;
    uint64_t job_id = 0;
    std::unique_ptr<Matcher> matcher;
};

ThreadState& thread_state(const Job& job) {
    thread_local ThreadState ts;
    if (ts.job_id != job.id || !ts.matcher) {
        ts.job_id = job.id;
        ts.matcher = job.compiled.make();
    }
    return ts;
}

// The content blocks of one file, worked out from its matching lines: which
// lines are written, which of them are context, where each block begins.

void plan_blocks(const std::vector<uint64_t>& m, uint64_t c, uint64_t nlines, bool more, Plan& plan) {
    plan.lines.clear();
    plan.ctx.clear();
    plan.block_starts.clear();
    uint64_t last_end = 0;
    size_t mi = 0;
    for (uint64_t line : m) {
        uint64_t start = std::max(line >= c ? line - c : 0, last_end);
        uint64_t end = std::min(line + c + 1, nlines);
        plan.block_starts.push_back(static_cast<uint32_t>(plan.lines.size()));
        for (uint64_t i = start; i < end; ++i) {
            while (mi < m.size() && m[mi] < i) ++mi;
            plan.lines.push_back(i);
            plan.ctx.push_back(!(mi < m.size() && m[mi] == i));
        }
        last_end = std::max(last_end, end);
    }
    // More matching lines exist than were kept: one more limit check follows,
    // which the kept blocks are enough to make stop the search.
    if (more) plan.block_starts.push_back(static_cast<uint32_t>(plan.lines.size()));
}

// Fills the records' texts from lines of buf; `first_line` is the index of
// buf's first line. Returns how many plan lines were filled so far (`next`).
void fill_texts(const Plan& plan, const char* buf, size_t n, uint64_t first_line, size_t& next, Hits& h) {
    size_t pos = 0;
    uint64_t idx = first_line;
    while (next < plan.lines.size() && pos < n) {
        uint64_t want = plan.lines[next];
        const void* e = memchr(buf + pos, '\n', n - pos);
        size_t le = e ? static_cast<const char*>(e) - buf : n;
        if (idx == want) {
            size_t te = (e && le > pos && buf[le - 1] == '\r') ? le - 1 : le;
            h.records.push_back({want + 1, plan.ctx[next] != 0, clip_match_text(std::string_view(buf + pos, te - pos))});
            ++next;
        }
        ++idx;
        if (!e) break;
        pos = le + 1;
    }
}

uint64_t count_lines(const char* buf, size_t n) {
    return count_newlines(buf, n) + ((n > 0 && buf[n - 1] != '\n') ? 1 : 0);
}

// Per file, at most this many matching lines are kept in content mode: no
// more can be written before the limit stops the search.
uint64_t content_cap(const Job& job) { return job.limit + 2 * job.context + 2; }

// Searches one file's bytes (already read and free of zero bytes).
void search_buffer(const Job& job, ThreadState& ts, const char* buf, size_t n, FileResult& r) {
    if (!protocol::is_valid_utf8(std::string_view(buf, n))) {
        ts.fixed.clear();
        protocol::append_lossy_utf8(ts.fixed, std::string_view(buf, n));
        buf = ts.fixed.data();
        n = ts.fixed.size();
    }
    r.scanned = true;
    const Matcher& m = *ts.matcher;
    if (job.mode == Mode::Files) {
        scan_lines(m, buf, n, [&](size_t, size_t) {
            r.n = 1;
            return false;
        });
        return;
    }
    if (job.mode == Mode::Count) {
        scan_lines(m, buf, n, [&](size_t, size_t) {
            ++r.n;
            return true;
        });
        return;
    }
    ts.match_lines.clear();
    uint64_t cap = content_cap(job);
    size_t counted_to = 0;
    uint64_t line_no = 0;
    bool more = false;
    scan_lines(m, buf, n, [&](size_t ls, size_t) {
        if (ts.match_lines.size() == cap) {
            more = true;
            return false;
        }
        line_no += count_newlines(buf + counted_to, ls - counted_to);
        counted_to = ls;
        ts.match_lines.push_back(line_no);
        ++r.n;
        return true;
    });
    if (ts.match_lines.empty()) return;
    plan_blocks(ts.match_lines, job.context, count_lines(buf, n), more, ts.plan);
    r.hits = std::make_unique<Hits>();
    r.hits->block_starts = ts.plan.block_starts;
    size_t next = 0;
    fill_texts(ts.plan, buf, n, 0, next, *r.hits);
}

// Reads a file of at most `limit` bytes whole into ts.raw; false when it
// cannot be read, is not a regular file or is larger.
bool read_small_file(const Walker& w, const char* path, uint64_t limit, ThreadState& ts, size_t& n) {
    int fd = w.open_entry(path, O_RDONLY | O_NOCTTY | O_NONBLOCK).release();
    if (fd < 0) return false;
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || static_cast<uint64_t>(st.st_size) > limit) {
        close(fd);
        return false;
    }
    size_t want = static_cast<size_t>(st.st_size) + 1;  // one more byte tells a file that grew
    if (ts.raw.size() < want) ts.raw.resize(std::max<size_t>(want, 64 << 10));
    n = 0;
    bool ok = true;
    while (true) {
        if (n == ts.raw.size()) break;
        // A regular file's read comes back short only at its end: the usual
        // small file takes one read, not two.
        if (n > 0 && n < want && n == static_cast<size_t>(st.st_size)) break;
        ssize_t got = read(fd, ts.raw.data() + n, ts.raw.size() - n);
        if (got < 0) {
            if (errno == EINTR) continue;
            ok = false;
            break;
        }
        if (got == 0) break;
        n += static_cast<size_t>(got);
        if (n > limit) {
            ok = false;
            break;
        }
    }
    close(fd);
    return ok;
}

void search_one_file(const Job& job, const Walker& w, const char* path, FileResult& r) {
    ThreadState& ts = thread_state(job);
    size_t n = 0;
    if (!read_small_file(w, path, kSearchSizeLimit, ts, n)) return;
    if (memchr(ts.raw.data(), 0, n)) return;
    search_buffer(job, ts, ts.raw.data(), n, r);
}

// A file named as the search path may be of any size: it is searched in
// pieces of whole lines, never read whole. A line longer than kMaxLine is
// matched on its first kMaxLine bytes.
constexpr size_t kChunk = 1 << 20;
constexpr size_t kMaxLine = 16 << 20;

// Calls on_piece(bytes, size) with runs of whole lines (the last may lack its
// "\n"). False when the file cannot be read or holds a zero byte. Reads the
// open file from its start; the caller keeps and closes it.
template <class F>
bool stream_lines(int fd, F&& on_piece) {
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || lseek(fd, 0, SEEK_SET) != 0) return false;
    std::vector<char> chunk(kChunk);
    std::string carry;      // the unfinished last line
    bool skipping = false;  // past the kept part of an over-long line
    bool ok = true;
    while (true) {
        ssize_t got = read(fd, chunk.data(), chunk.size());
        if (got < 0) {
            if (errno == EINTR) continue;
            ok = false;
            break;
        }
        if (got == 0) break;
        const char* p = chunk.data();
        size_t len = static_cast<size_t>(got);
        if (memchr(p, 0, len)) {
            ok = false;
            break;
        }
        while (len > 0) {
            const void* nl = memchr(p, '\n', len);
            if (!nl) {
                if (!skipping) {
                    carry.append(p, std::min(len, kMaxLine - carry.size()));
                    if (carry.size() >= kMaxLine) skipping = true;
                }
                break;
            }
            size_t upto = static_cast<const char*>(nl) - p + 1;
            if (!carry.empty() || skipping) {
                if (!skipping) carry.append(p, upto);
                else carry += '\n';
                on_piece(carry.data(), carry.size());
                carry.clear();
                skipping = false;
                p += upto;
                len -= upto;
                continue;
            }
            const void* last = memrchr(p, '\n', len);
            size_t whole = static_cast<const char*>(last) - p + 1;
            on_piece(p, whole);
            p += whole;
            len -= whole;
        }
    }
    if (ok && !carry.empty()) on_piece(carry.data(), carry.size());
    return ok;
}

void search_stream(const Job& job, int path, FileResult& r) {
    ThreadState& ts = thread_state(job);
    const Matcher& m = *ts.matcher;
    uint64_t base = 0;  // index of the piece's first line
    uint64_t n_match = 0;
    bool done = false, more = false;
    uint64_t cap = content_cap(job);
    std::vector<uint64_t> lines;
    auto valid = [&](const char*& buf, size_t& n) {
        if (!protocol::is_valid_utf8(std::string_view(buf, n))) {
            ts.fixed.clear();
            protocol::append_lossy_utf8(ts.fixed, std::string_view(buf, n));
            buf = ts.fixed.data();
            n = ts.fixed.size();
        }
    };
    bool text = stream_lines(path, [&](const char* buf, size_t n) {
        if (!done) {
            valid(buf, n);
            size_t counted_to = 0;
            uint64_t line_no = base;
            scan_lines(m, buf, n, [&](size_t ls, size_t) {
                if (job.mode == Mode::Files) {
                    n_match = 1;
                    done = true;
                    return false;
                }
                if (job.mode == Mode::Content) {
                    if (lines.size() == cap) {
                        more = done = true;
                        return false;
                    }
                    line_no += count_newlines(buf + counted_to, ls - counted_to);
                    counted_to = ls;
                    lines.push_back(line_no);
                }
                ++n_match;
                return true;
            });
        }
        base += count_lines(buf, n);
    });
    if (!text) return;
    r.scanned = true;
    r.n = n_match;
    if (job.mode != Mode::Content || lines.empty()) return;
    plan_blocks(lines, job.context, base, more, ts.plan);
    auto hits = std::make_unique<Hits>();
    hits->block_starts = ts.plan.block_starts;
    // A second pass collects the texts of the planned lines.
    size_t next = 0;
    uint64_t first = 0;
    stream_lines(path, [&](const char* buf, size_t n) {
        if (next < ts.plan.lines.size() && ts.plan.lines[next] < first + count_lines(buf, n)) {
            valid(buf, n);
            fill_texts(ts.plan, buf, n, first, next, *hits);
        }
        first += count_lines(buf, n);
    });
    // A file that changed between the passes may lack planned lines: keep the blocks consistent.
    while (hits->records.size() < ts.plan.lines.size()) {
        size_t k = hits->records.size();
        hits->records.push_back({ts.plan.lines[k] + 1, ts.plan.ctx[k] != 0, std::string()});
    }
    r.hits = std::move(hits);
}

// ------------------------------------------------------------------ the ordered parallel run

struct Item {
    const char* full;
    uint32_t full_len;
    const char* rel;
    uint32_t rel_len;
    std::atomic<uint8_t> state{0};  // 0 waiting, 1 taken, 2 done
    FileResult result;
};

constexpr size_t kBlockItems = 4096;
constexpr size_t kMaxBlocks = 1 << 16;
constexpr uint64_t kWindow = 8192;  // files read ahead of the ordered results

class Run : public WalkHelper {
public:
    Run(const Job& job, Walker& w) : job_(job), walker_(w), blocks_(new std::unique_ptr<Item[]>[kMaxBlocks]) {}

    Item& at(uint64_t i) { return blocks_[i / kBlockItems][i % kBlockItems]; }

    // Adds a file; only the consumer calls this.
    bool push(std::string_view full, std::string_view rel) {
        uint64_t i = count_;
        if (i / kBlockItems >= kMaxBlocks) return false;
        if (i % kBlockItems == 0) blocks_[i / kBlockItems].reset(new Item[kBlockItems]);
        Item& it = at(i);
        it.full = store(full);
        it.full_len = static_cast<uint32_t>(full.size());
        it.rel = store(rel);
        it.rel_len = static_cast<uint32_t>(rel.size());
        ++count_;
        return true;
    }
    void publish() {
        if (published_.load(std::memory_order_relaxed) == count_) return;
        published_.store(count_, std::memory_order_seq_cst);
        walker_.notify_workers();
    }

    bool run_one() override {
        uint64_t i = next_claim_.load();
        while (true) {
            if (stop_.load(std::memory_order_relaxed)) return false;
            if (i >= published_.load(std::memory_order_seq_cst) || i >= collected_.load() + kWindow) return false;
            if (next_claim_.compare_exchange_weak(i, i + 1)) break;
        }
        take(i);
        return true;
    }

    bool take(uint64_t i) {
        Item& it = at(i);
        uint8_t expect = 0;
        if (!it.state.compare_exchange_strong(expect, 1)) return false;
        search_one_file(job_, walker_, it.full, it.result);
        it.state.store(2, std::memory_order_seq_cst);
        // The consumer only ever waits for the item at the head.
        if (i == collected_.load(std::memory_order_seq_cst)) walker_.notify_consumer();
        return true;
    }

    void stop() { stop_.store(true); }
    std::atomic<uint64_t> collected_{0};

private:
    const char* store(std::string_view s) {
        if (arena_.empty() || arena_used_ + s.size() + 1 > arena_cap_) {
            arena_cap_ = std::max<size_t>(1 << 20, s.size() + 1);
            arena_.emplace_back(new char[arena_cap_]);
            arena_used_ = 0;
        }
        char* p = arena_.back().get() + arena_used_;
        memcpy(p, s.data(), s.size());
        p[s.size()] = 0;
        arena_used_ += s.size() + 1;
        return p;
    }

    const Job& job_;
    Walker& walker_;
    std::unique_ptr<std::unique_ptr<Item[]>[]> blocks_;
    uint64_t count_ = 0;
    std::atomic<uint64_t> published_{0};
    std::atomic<uint64_t> next_claim_{0};
    std::atomic<bool> stop_{false};
    std::vector<std::unique_ptr<char[]>> arena_;
    size_t arena_used_ = 0, arena_cap_ = 0;
};

struct Output {
    const Job& job;
    json::Array files, counts, matches;
    uint64_t files_scanned = 0, total = 0;
    bool truncated = false;

    // Takes one file's result in walk order; false stops the search.
    bool take(std::string_view rel, FileResult& r) {
        if (!r.scanned) return true;
        ++files_scanned;
        total += r.n;
        if (job.mode == Mode::Files) {
            if (r.n == 0) return true;
            if (files.size() >= job.limit) return stop();
            files.emplace_back(std::string(rel));
            return true;
        }
        if (job.mode == Mode::Count) {
            if (r.n == 0) return true;
            if (counts.size() >= job.limit) return stop();
            json::Object o;
            o.set("count", json::Value(r.n));
            o.set("path", std::string(rel));
            counts.emplace_back(std::move(o));
            return true;
        }
        if (!r.hits) return true;
        Hits& h = *r.hits;
        for (size_t b = 0; b < h.block_starts.size(); ++b) {
            if (matches.size() >= job.limit) return stop();
            size_t from = h.block_starts[b];
            size_t to = b + 1 < h.block_starts.size() ? h.block_starts[b + 1] : h.records.size();
            for (size_t k = from; k < to; ++k) {
                json::Object o;
                if (h.records[k].ctx) o.set("ctx", true);
                o.set("line", json::Value(h.records[k].line));
                o.set("path", std::string(rel));
                o.set("text", std::move(h.records[k].text));
                matches.emplace_back(std::move(o));
            }
        }
        return true;
    }
    bool stop() {
        truncated = true;
        return false;
    }
    json::Value build() {
        json::Object o;
        if (job.mode == Mode::Files) {
            o.set("files", std::move(files));
        } else if (job.mode == Mode::Count) {
            o.set("counts", std::move(counts));
            o.set("total", json::Value(total));
        } else {
            o.set("matches", std::move(matches));
        }
        o.set("files_scanned", json::Value(files_scanned));
        if (truncated) o.set("truncated", true);
        return o;
    }
};

}  // namespace

json::Value search_files(const SearchParams& p) {
    if (p.pattern.empty()) throw Error("pattern must not be empty");
    Job job;
    job.compiled = compile_search(p.pattern, p.literal, p.ignore_case);
    std::optional<GlobProgram> glob;
    if (p.glob && !protocol::trim_unicode_space(*p.glob).empty()) glob = glob_matcher(*p.glob);
    job.mode = p.mode == "files" ? Mode::Files : p.mode == "count" ? Mode::Count : Mode::Content;
    job.limit = std::clamp<uint64_t>(p.max.value_or(p.mode == "content" ? 100 : 500), 1, 1000);
    job.context = std::min<uint64_t>(p.context, 10);

    std::string root = p.root.lexically_normal().string();
    Output out{job};
    WalkConfig cfg;
    cfg.skip_hidden = true;
    cfg.filter = WalkFilter::SkipBuildDirs;
    cfg.size_limit = 0;  // checked when each file is opened, which saves a stat per file
    // Twice the cores: with a cold page cache the readers mostly wait on the
    // disk, and more reads in flight measured about twice as fast.
    unsigned hw = std::max(1u, std::thread::hardware_concurrency());
    cfg.threads = p.threads ? p.threads : std::min(2 * hw, 32u);
    // A checked start is opened only through its check, never again by name.
    auto owned = p.checked ? std::make_unique<Walker>(p.path, open_walk_start(*p.checked), cfg)
                           : std::make_unique<Walker>(p.path, cfg);
    Walker& walker = *owned;
    WalkEntry e;
    std::string rel;

    // The start entry: a file named as the path is searched whatever its size.
    if (walker.next(e) && e.depth == 0) {
        if (e.is_file()) {
            to_slash_path_into(rel, root, e.path);
            if (!glob || glob->matches(rel)) {
                FileResult r;
                search_stream(job, walker.start_fd(), r);
                out.take(rel, r);
            }
            return out.build();
        }
    }

    Run run(job, walker);
    walker.set_helper(&run);
    // The walker's threads may be inside a file of `run` when the answer is
    // full: they are stopped and joined before `run` goes away.
    struct Quiesce {
        Walker& w;
        ~Quiesce() { w.shutdown(); }
    } quiesce{walker};
    uint64_t published = 0, collected = 0;
    bool walk_done = false, stopped = false;
    while (!stopped) {
        if (p.cancelled && p.cancelled->load(std::memory_order_relaxed)) break;
        bool progress = false;
        // Hand out the files the walk has reached.
        for (int k = 0; k < 256 && !walk_done; ++k) {
            int got = walker.try_next(e);
            if (got == 0) break;
            if (got < 0) {
                walk_done = true;
                break;
            }
            progress = true;
            if (!e.is_file()) continue;
            to_slash_path_into(rel, root, e.path);
            if (glob && !glob->matches(rel)) continue;
            if (!run.push(e.path, rel)) {
                walk_done = true;  // more files than any answer could cover
                break;
            }
            ++published;
        }
        run.publish();
        // Take results in order.
        while (collected < published) {
            Item& it = run.at(collected);
            uint8_t st = it.state.load(std::memory_order_acquire);
            if (st == 0) {
                run.take(collected);
                st = it.state.load(std::memory_order_acquire);
            }
            if (st != 2) break;
            bool go = out.take(std::string_view(it.rel, it.rel_len), it.result);
            it.result.hits.reset();
            ++collected;
            run.collected_.store(collected, std::memory_order_seq_cst);
            progress = true;
            if (!go) {
                stopped = true;
                break;
            }
        }
        if (stopped || (walk_done && collected == published)) break;
        if (!progress) {
            uint64_t gen = walker.consumer_gen();
            bool ready = collected < published && run.at(collected).state.load() == 2;
            if (!ready && walk_done) ready = false;
            if (!ready) {
                if (!walk_done) {
                    // The next folder may be unclaimed: try_next reads it itself; else wait.
                    walker.wait_consumer(gen);
                } else {
                    walker.wait_consumer(gen);
                }
            }
        }
        walker.notify_workers();
    }
    run.stop();
    walker.shutdown();
    return out.build();
}

// ------------------------------------------------------------------ the tool

boost::asio::awaitable<json::Value> fs_search(const ToolCall& call) {
    // A cancelled call (or a dropped session) stops the walk and the scans
    // instead of leaving them to run to the end on every core.
    auto cancelled = std::make_shared<std::atomic<bool>>(false);
    auto cs = co_await boost::asio::this_coro::cancellation_state;
    struct Watch {
        boost::asio::cancellation_slot slot;
        ~Watch() {
            if (slot.is_connected()) slot.clear();
        }
    } watch{cs.slot()};
    if (watch.slot.is_connected())
        watch.slot.assign([cancelled](boost::asio::cancellation_type) { cancelled->store(true); });
    if (cs.cancelled() != boost::asio::cancellation_type::none) cancelled->store(true);

    // The path check reads the file system: it runs on the blocking pool too.
    std::function<json::Value()> work = [&call, cancelled] {
        const json::Value& a = call.arguments;
        SearchParams p;
        p.checked = ToolPath::resolve(call, opt_str_arg(a, "path").value_or("."), false);
        p.path = p.checked->path();
        p.pattern = require_str_arg(a, "pattern");
        p.literal = bool_arg(a, "literal");
        p.ignore_case = bool_arg(a, "ignore_case");
        p.glob = opt_str_arg(a, "glob");
        p.context = std::min<uint64_t>(u64_arg(a, "context").value_or(0), 10);
        p.mode = opt_str_arg(a, "mode").value_or("content");
        p.max = u64_arg(a, "max");
        p.root = call.root;
        p.cancelled = cancelled.get();
        return search_files(p);
    };
    json::Value out = co_await run_blocking(std::move(work));
    co_return out;
}

}  // namespace varnel::core
