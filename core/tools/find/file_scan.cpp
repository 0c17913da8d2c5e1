#include "core/tools/find/file_scan.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>

#include "core/tools/find/find.hpp"
#include "core/tools/find/search.hpp"
#include "core/tools/byte_scan.hpp"
#include "protocol/utf8.hpp"

namespace varnel::core::inline tools::inline find {

uint64_t next_job_id() {
    static std::atomic<uint64_t> ids{0};
    return ++ids;
}

namespace {

struct Plan {
    std::vector<uint64_t> lines;
    std::vector<uint8_t> ctx;
    std::vector<uint32_t> block_starts;
};


struct ThreadState {
    // A file's bytes: grown, never zero-filled or copied, as each read
    // overwrites it (a search's threads start with none).
    std::unique_ptr<char[]> raw;
    size_t raw_cap = 0;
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

// Searches one file's bytes (free of zero bytes), whose first byte of 0x80
// or above is at `first_high`.
void search_buffer(const Job& job, ThreadState& ts, const char* buf, size_t n, size_t first_high, FileResult& r) {
    const Matcher& m = *ts.matcher;
    r.scanned = true;
    if (first_high < n) {
        // Repairing bytes that are not UTF-8 costs a pass; a file whose raw
        // bytes lack the literal has no match either way.
        if (!m.may_match(buf, n)) return;
        if (!protocol::is_valid_utf8(std::string_view(buf + first_high, n - first_high))) {
            ts.fixed.clear();
            protocol::append_lossy_utf8(ts.fixed, std::string_view(buf, n));
            buf = ts.fixed.data();
            n = ts.fixed.size();
        }
    }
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
    if (ts.raw_cap < want) {
        ts.raw_cap = std::min<size_t>(std::max<size_t>({want, 2 * ts.raw_cap, 64 << 10}), limit + 1);
        ts.raw = std::make_unique_for_overwrite<char[]>(ts.raw_cap);
    }
    n = 0;
    bool ok = true;
    while (true) {
        if (n == ts.raw_cap) break;
        // A regular file's read comes back short only at its end: the usual
        // small file takes one read, not two.
        if (n > 0 && n < want && n == static_cast<size_t>(st.st_size)) break;
        ssize_t got = read(fd, ts.raw.get() + n, ts.raw_cap - n);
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

}  // namespace

void search_one_file(const Job& job, const Walker& w, const char* path, FileResult& r) {
    ThreadState& ts = thread_state(job);
    size_t n = 0;
    if (!read_small_file(w, path, kSearchSizeLimit, ts, n)) return;
    const char* buf = ts.raw.get();
    if (memchr(buf, 0, n)) return;
    search_buffer(job, ts, buf, n, ascii_prefix(buf, n), r);
}

namespace {

// A line longer than kMaxLine is matched on its first kMaxLine bytes.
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

}  // namespace

void search_stream(const Job& job, int fd, FileResult& r) {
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
    bool text = stream_lines(fd, [&](const char* buf, size_t n) {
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
    stream_lines(fd, [&](const char* buf, size_t n) {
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

}  // namespace varnel::core::tools::find
