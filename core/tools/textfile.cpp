/*
 * Decodes file bytes to UTF-8 while working out their encoding, encodes text back, and writes
 * files with retries while another program holds them. In decode_source a byte-order mark settles
 * the encoding; otherwise strict UTF-8, GBK and Windows-1252 are tried in that order, each as a
 * new pass from the start, with the sink restarted after a failed guess. Sources may deliver bytes
 * in chunks, so passes keep unfinished sequences between rounds. The kind that decoding returns is
 * what encode_text needs to restore the form. Blocking file work goes through run_blocking, and
 * waits between write attempts use a timer.
 */
#include "core/tools/textfile.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "core/base/runtime.hpp"
#include "core/platform/files.hpp"
#include "core/platform/os_error.hpp"
#include "core/tools/byte_scan.hpp"
#include "core/tools/text_tables.hpp"
#include "protocol/error.hpp"
#include "protocol/hex.hpp"
#include "protocol/utf8.hpp"

namespace varnel::core::inline tools {
namespace {

// A mark commits the file to its encoding, so these three messages name it; kNotText is for
// unmarked bytes that no encoding accepts.
constexpr const char* kInvalidUtf8 = "not a text file (invalid UTF-8)";
constexpr const char* kOddUtf16 = "not a text file (odd-length UTF-16)";
constexpr const char* kInvalidUtf16 = "not a text file (invalid UTF-16)";
constexpr const char* kNotText = "not a text file (not UTF-8, GBK or Windows-1252); use read_bytes for binary files";


// ---------------------------------------------------------------- UTF-8

using protocol::scan_utf8;
using protocol::Utf8Scan;

// ---------------------------------------------------------------- tables

struct GbkTables {
    // Indexed by pointer: 126 lead bytes times 190 trail bytes make 23940.
    std::array<uint16_t, 23940> index{};
    // The added 1 leaves 0 free to mean that a code point has no pair; the largest value, 23940,
    // still fits in 16 bits.
    std::vector<uint16_t> pointer_of;  // code point -> pointer + 1, first pointer wins
    std::array<uint8_t, 0x10000> w1252_byte{};  // code point -> byte, 0 for none (BMP only)
};

// Built on first use. Initialization of a static local runs once even with several threads
// arriving, and afterwards the tables are only read.
const GbkTables& tables() {
    static const GbkTables t = [] {
        GbkTables g;
        auto hexval = [](char c) { return static_cast<unsigned>(protocol::hex_digit_value(c)); };
        const char* h = tables::kGbkIndexHex;
        for (size_t p = 0; p < g.index.size(); ++p, h += 4)
            g.index[p] = static_cast<uint16_t>(hexval(h[0]) << 12 | hexval(h[1]) << 8 | hexval(h[2]) << 4 | hexval(h[3]));
        g.pointer_of.assign(0x10000, 0);
        for (size_t p = 0; p < g.index.size(); ++p) {
            uint16_t cp = g.index[p];
            // Pointers are visited in rising order and a filled slot is kept, so a character with
            // several pairs encodes to the lowest one.
            if (cp && !g.pointer_of[cp]) g.pointer_of[cp] = static_cast<uint16_t>(p + 1);
        }
        for (unsigned b = 0; b < 128; ++b) {
            uint16_t cp = tables::kWindows1252High[b];
            // The stored byte is at least 80, which is why 0 can stand for none. The euro sign, at
            // b = 0, is stored as 80.
            if (!g.w1252_byte[cp]) g.w1252_byte[cp] = static_cast<uint8_t>(0x80 + b);
        }
        return g;
    }();
    return t;
}

// Code point of a four-byte gbk pointer, or 0 for none.
uint32_t gbk_four_byte(uint32_t p) {
    if ((p > 39419 && p < 189000) || p > 1237575) return 0;
    // A straight run: 1237575 - 189000 is FFFFF, so the last accepted pointer gives U+10FFFF.
    if (p >= 189000) return 0x10000 + (p - 189000);
    size_t lo = 0, hi = tables::kGbkRangeCount;  // last range whose pointer <= p
    // Needs the ranges sorted by pointer. Entry lo starts at or below p throughout and entry hi,
    // if there is one, starts above it, so the loop ends on the range that holds p; the distance
    // from its start is then added to its code point.
    while (hi - lo > 1) {
        size_t mid = (lo + hi) / 2;
        if (tables::kGbkRanges[mid].pointer <= p) lo = mid;
        else hi = mid;
    }
    return tables::kGbkRanges[lo].code_point + (p - tables::kGbkRanges[lo].pointer);
}

// ---------------------------------------------------------------- sources

// Bytes read at offsets; each view is valid until the next call.
class ByteSource {
public:
    virtual ~ByteSource() = default;
    // Passes advance by the size of each view and stop at the first empty one, so an empty view
    // before the end would cut the text short. Offsets may also go back, since each new guess
    // reads again from the start.
    virtual std::string_view chunk(uint64_t offset) = 0;  // empty at the end
};

// Hands out all remaining bytes in one view. The bytes stay the caller's and must outlive the
// source.
class MemorySource : public ByteSource {
public:
    explicit MemorySource(std::string_view b) : b_(b) {}
    std::string_view chunk(uint64_t offset) override { return offset >= b_.size() ? std::string_view() : b_.substr(offset); }

private:
    std::string_view b_;
};

class FileSource : public ByteSource {
public:
    static constexpr size_t kChunk = 1 << 20;
    // The descriptor is borrowed and has to stay open as long as the source is used.
    explicit FileSource(int fd) : fd_(fd), buf_(new char[kChunk]) {}
    std::string_view chunk(uint64_t offset) override {
        size_t got = 0;
        // Short reads are topped up, so a chunk below full size means the end of the file. pread
        // takes its own offset and leaves the descriptor's position alone, which lets passes start
        // over.
        while (got < kChunk) {
            ssize_t r = ::pread(fd_, buf_.get() + got, kChunk - got, static_cast<off_t>(offset + got));
            if (r < 0) {
                if (errno == EINTR) continue;
                throw os_error();
            }
            if (r == 0) break;
            got += static_cast<size_t>(r);
        }
        return {buf_.get(), got};
    }

private:
    int fd_;
    std::unique_ptr<char[]> buf_;
};

// ---------------------------------------------------------------- passes

// The bytes from `start` as strict UTF-8. False when they are not.
bool utf8_pass(ByteSource& src, uint64_t start, TextSink& sink) {
    uint64_t off = start;
    // Holds the beginning of a sequence cut by a chunk's end: at most three bytes, as a fourth
    // would complete it.
    unsigned char carry[4];
    size_t carried = 0;
    for (;;) {
        std::string_view c = src.chunk(off);
        // Bytes still carried at the end are a sequence that was cut off, so the input is not
        // UTF-8.
        if (c.empty()) return carried == 0;
        off += c.size();
        auto* p = reinterpret_cast<const unsigned char*>(c.data());
        size_t n = c.size();
        if (carried) {
            // Finish the sequence cut by the previous chunk.
            unsigned char tmp[8];
            std::memcpy(tmp, carry, carried);
            // Four bytes are enough to settle any sequence, and they may reach past it: E4 carried
            // and B8 AD 61 read gives valid = 4, so used = 3 bytes of this chunk are consumed, the
            // letter included.
            size_t take = std::min<size_t>(n, 4 - carried);
            std::memcpy(tmp + carried, p, take);
            size_t valid;
            Utf8Scan st = scan_utf8(tmp, carried + take, valid);
            if (valid == 0) {
                if (st == Utf8Scan::Invalid) return false;
                // Still incomplete means fewer than four bytes are known, so `take` was the entire
                // chunk and nothing of it is left to scan.
                std::memcpy(carry + carried, p, take);
                carried += take;
                continue;
            }
            // Keeps the subtraction below from wrapping around.
            if (valid < carried) return false;
            size_t used = valid - carried;
            // Only the valid prefix goes out. A bad byte behind it in tmp was not consumed and is
            // found by the scan below.
            sink.append(std::string_view(reinterpret_cast<char*>(tmp), valid));
            p += used;
            n -= used;
            carried = 0;
        }
        // Most text is ASCII: that part is checked at memory speed first.
        size_t ascii = ascii_prefix(reinterpret_cast<const char*>(p), n);
        size_t valid;
        Utf8Scan st = scan_utf8(p + ascii, n - ascii, valid);
        valid += ascii;
        // Earlier chunks may already be in the sink; the caller has to restart it before trying
        // another encoding.
        if (st == Utf8Scan::Invalid) return false;
        if (valid) sink.append(std::string_view(reinterpret_cast<const char*>(p), valid));
        if (st == Utf8Scan::Incomplete) {
            carried = n - valid;
            std::memcpy(carry, p + valid, carried);
        }
    }
}

// UTF-16 after its mark; throws the UTF-16 texts.
void utf16_pass(ByteSource& src, uint64_t start, bool little, TextSink& sink) {
    uint64_t off = start;
    // -1 means no byte is waiting, because 0 is a byte that can occur.
    int odd = -1;          // a byte waiting for its partner
    uint32_t high = 0;     // a high surrogate waiting for its low one
    std::string out;
    bool invalid = false;
    // Starts with the two bytes of the mark, which do not change whether the total is odd.
    uint64_t total = start;
    for (;;) {
        std::string_view c = src.chunk(off);
        if (c.empty()) break;
        off += c.size();
        total += c.size();
        if (invalid) continue;  // still counted: an odd length is reported first
        out.clear();
        // Two input bytes become at most three in UTF-8; the extra four leave room for a character
        // begun in the previous chunk.
        out.reserve(c.size() * 3 / 2 + 4);
        auto* p = reinterpret_cast<const unsigned char*>(c.data());
        size_t i = 0, n = c.size();
        auto unit = [&](unsigned a, unsigned b) -> uint32_t { return little ? (a | b << 8) : (a << 8 | b); };
        while (i < n && !invalid) {
            uint32_t u;
            if (odd >= 0) {
                u = unit(static_cast<unsigned>(odd), p[i]);
                odd = -1;
                i += 1;
            } else if (i + 1 < n) {
                u = unit(p[i], p[i + 1]);
                i += 2;
            } else {
                odd = p[i];
                i += 1;
                break;
            }
            if (high) {
                if (u >= 0xDC00 && u <= 0xDFFF) {
                    // For example D83D then DE00: 10000 + (3D << 10) + 200 = U+1F600.
                    protocol::append_utf8(out, 0x10000 + ((high - 0xD800) << 10) + (u - 0xDC00));
                    high = 0;
                    continue;
                }
                invalid = true;
            } else if (u >= 0xD800 && u <= 0xDBFF) {
                high = u;
            } else if (u >= 0xDC00 && u <= 0xDFFF) {
                invalid = true;
            } else {
                protocol::append_utf8(out, u);
            }
        }
        if (!invalid) sink.append(out);
    }
    // A high surrogate left waiting at the end is half a pair, and counts as invalid once the
    // length is known to be even.
    if (total % 2) throw Error(kOddUtf16);
    if (invalid || high) throw Error(kInvalidUtf16);
}

// Rule for bytes that are not UTF-8: only text bytes, then whether they look
// like GBK (pairs of A1..FE at least ten times the other high bytes).
bool looks_like_gbk(ByteSource& src) {
    uint64_t off = 0, pairs = 0, strays = 0;
    bool lead = false;  // the previous byte was an unpaired A1..FE
    for (;;) {
        std::string_view c = src.chunk(off);
        if (c.empty()) break;
        off += c.size();
        for (unsigned char b : c) {
            // Also stands guard for the Windows-1252 pass, which accepts whatever it is given. Of
            // the control bytes below 20, tab, line feed, form feed and carriage return pass.
            if (b == 0 || (b < 0x20 && b != 0x09 && b != 0x0A && b != 0x0C && b != 0x0D)) throw Error(kNotText);
            if (lead) {
                lead = false;
                if (b >= 0xA1 && b <= 0xFE) {
                    ++pairs;
                    continue;
                }
                // The unpaired lead counts as one stray, then the current byte is judged on its
                // own: E9 80 makes two strays, E9 74 makes one.
                ++strays;
            }
            if (b < 0x80) continue;
            if (b >= 0xA1 && b <= 0xFE) lead = true;
            else ++strays;
        }
    }
    if (lead) ++strays;
    // A single pair is enough when nothing is stray; each stray asks for ten pairs.
    return pairs >= 1 && pairs >= 10 * strays;
}

// The web's gbk decoder without replacement. False on the first error.
bool gbk_pass(ByteSource& src, TextSink& sink) {
    const auto& t = tables();
    uint64_t off = 0;
    // Bytes of an unfinished sequence, 0 for not yet seen. They live outside the chunk loop, so a
    // sequence may continue in the next chunk.
    unsigned first = 0, second = 0, third = 0;
    std::string out;
    for (;;) {
        std::string_view c = src.chunk(off);
        if (c.empty()) break;
        off += c.size();
        out.clear();
        out.reserve(c.size() * 3 / 2 + 4);
        for (unsigned char b : c) {
            if (third) {
                if (b < 0x30 || b > 0x39) return false;
                // A mixed-radix number: 10 values for the last byte, 126 for the third, 10 for the
                // second. 81 30 81 30 is pointer 0, which decodes to U+0080.
                uint32_t p = (first - 0x81) * 12600 + (second - 0x30) * 1260 + (third - 0x81) * 10 + (b - 0x30);
                uint32_t cp = gbk_four_byte(p);
                first = second = third = 0;
                if (!cp) return false;
                protocol::append_utf8(out, cp);
            } else if (second) {
                if (b < 0x81 || b > 0xFE) return false;
                third = b;
            } else if (first) {
                if (b >= 0x30 && b <= 0x39) {
                    second = b;
                    continue;
                }
                unsigned lead = first;
                first = 0;
                // 7F is not a trail byte, so 40..7E map to 0..62 and 80..FE to 63..189. D6 D0
                // gives 85 * 190 + 143 = 16293.
                unsigned offset = b < 0x7F ? 0x40 : 0x41;
                if ((b >= 0x40 && b <= 0x7E) || (b >= 0x80 && b <= 0xFE)) {
                    protocol::append_utf8(out, t.index[(lead - 0x81) * 190 + (b - offset)]);
                } else {
                    return false;
                }
            } else if (b < 0x80) {
                out += static_cast<char>(b);
            } else if (b == 0x80) {
                protocol::append_utf8(out, 0x20AC);
            } else if (b <= 0xFE) {
                first = b;
            } else {
                return false;
            }
        }
        sink.append(out);
    }
    // Input that stops inside a sequence is an error too.
    return first == 0 && second == 0 && third == 0;
}

// Has no way to fail, so it has to come last, after looks_like_gbk has thrown on control bytes.
void w1252_pass(ByteSource& src, TextSink& sink) {
    uint64_t off = 0;
    std::string out;
    for (;;) {
        std::string_view c = src.chunk(off);
        if (c.empty()) break;
        off += c.size();
        out.clear();
        out.reserve(c.size() * 2);
        for (unsigned char b : c) {
            if (b < 0x80) out += static_cast<char>(b);
            else protocol::append_utf8(out, tables::kWindows1252High[b - 0x80]);
        }
        sink.append(out);
    }
}

TextKind decode_source(ByteSource& src, TextSink& sink) {
    std::string_view head = src.chunk(0);
    // An empty file has nothing to guess from and counts as plain UTF-8.
    if (head.empty()) return TextKind::Utf8;
    auto starts = [&](std::string_view m) { return head.starts_with(m); };
    if (starts("\xEF\xBB\xBF")) {
        if (!utf8_pass(src, 3, sink)) throw Error(kInvalidUtf8);
        return TextKind::Utf8Bom;
    }
    if (starts("\xFF\xFE") || starts("\xFE\xFF")) {
        // Worked out before the pass, whose first call to chunk ends the life of `head`.
        bool little = head[0] == '\xFF';
        utf16_pass(src, 2, little, sink);
        return little ? TextKind::Utf16Le : TextKind::Utf16Be;
    }
    if (utf8_pass(src, 0, sink)) return TextKind::Utf8;
    // The failed pass may have appended text up to the chunk with the bad byte; without this it
    // would stand in front of the next attempt's output.
    sink.restart();
    if (looks_like_gbk(src)) {
        if (gbk_pass(src, sink)) return TextKind::Gbk;
        sink.restart();
    }
    w1252_pass(src, sink);
    return TextKind::Windows1252;
}

class StringSink : public TextSink {
public:
    std::string text;
    void restart() override { text.clear(); }
    void append(std::string_view s) override { text.append(s); }
};

// ---------------------------------------------------------------- encoding

// Next code point of valid UTF-8, or -1 at a malformed byte.
int32_t next_cp(std::string_view s, size_t& i) {
    auto* p = reinterpret_cast<const unsigned char*>(s.data());
    unsigned c = p[i];
    if (c < 0x80) {
        ++i;
        return static_cast<int32_t>(c);
    }
    size_t valid;
    size_t avail = std::min<size_t>(4, s.size() - i);
    // The status is ignored because the window of four bytes may cut or include a bad following
    // character; `valid` above 0 already proves the first one.
    Utf8Scan st = scan_utf8(p + i, avail, valid);
    (void)st;
    // `i` is left where it was, so a caller that goes on has to advance it or it would loop
    // forever.
    if (valid == 0) return -1;
    size_t len = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : 2;
    uint32_t cp = len == 2 ? (c & 0x1F) : len == 3 ? (c & 0x0F) : (c & 0x07);
    // Each trailing byte adds six bits: E2 82 AC becomes 2, then 82, then 20AC in hex.
    for (size_t k = 1; k < len; ++k) cp = cp << 6 | (p[i + k] & 0x3F);
    i += len;
    return static_cast<int32_t>(cp);
}

// False at the first character without a form in the encoding; `out` then holds a partial result
// that the caller must drop.
bool encode_legacy(std::string_view text, TextKind kind, std::string& out) {
    const auto& t = tables();
    out.reserve(text.size());
    for (size_t i = 0; i < text.size();) {
        int32_t cp = next_cp(text, i);
        if (cp < 0) return false;
        if (cp < 0x80) {
            out += static_cast<char>(cp);
            continue;
        }
        if (cp > 0xFFFF) return false;  // neither encoding has a two-byte form beyond the BMP
        if (kind == TextKind::Windows1252) {
            uint8_t b = t.w1252_byte[cp];
            if (!b) return false;
            out += static_cast<char>(b);
            continue;
        }
        // The web's gbk encoder refuses this code point, so text holding it ends up as marked
        // UTF-8.
        if (cp == 0xE5E5) return false;
        // Tested ahead of the table lookup, so that the euro sign gets its single byte and not a
        // pair.
        if (cp == 0x20AC) {
            out += '\x80';
            continue;
        }
        uint16_t p1 = t.pointer_of[cp];
        if (!p1) return false;
        unsigned p = p1 - 1u, trail = p % 190;
        // Undoes the arithmetic of gbk_pass: pointer 16293 is 85 * 190 + 143, giving D6 and, past
        // the gap at 7F, 143 + 41 hex = D0.
        out += static_cast<char>(p / 190 + 0x81);
        out += static_cast<char>(trail + (trail < 0x3F ? 0x40 : 0x41));
    }
    return true;
}

void encode_utf16(std::string_view text, bool little, std::string& out) {
    // One byte of UTF-8 yields at most two bytes here, so with the mark this is enough for the
    // whole output.
    out.reserve(2 + text.size() * 2);
    out += little ? "\xFF\xFE" : "\xFE\xFF";
    auto unit = [&](uint32_t u) {
        char a = static_cast<char>(u & 0xFF), b = static_cast<char>(u >> 8);
        if (little) out += a, out += b;
        else out += b, out += a;
    };
    for (size_t i = 0; i < text.size();) {
        int32_t cp = next_cp(text, i);
        if (cp < 0) {
            cp = 0xFFFD;  // text from JSON is valid UTF-8; this is only a guard
            ++i;
        }
        if (cp >= 0x10000) {
            // Splits the 20 bits above 10000 in two halves: U+1F600 leaves F600, giving D83D and
            // DE00.
            uint32_t v = static_cast<uint32_t>(cp) - 0x10000;
            unit(0xD800 + (v >> 10));
            unit(0xDC00 + (v & 0x3FF));
        } else {
            unit(static_cast<uint32_t>(cp));
        }
    }
}

// ---------------------------------------------------------------- files

bool is_held(int err) { return err == ETXTBSY || err == EBUSY; }

// One attempt at `name` in the open folder `dir`. Returns the error number
// of a file held by another program, 0 on success; throws Error for any
// other failure.
int write_once_at(int dir, const std::string& name, std::string_view bytes) {
    // A path such as `/` has no file name left once the folder is split off.
    if (name.empty()) throw os_error(EISDIR);
    // Opening for writing first keeps the system's refusals (read-only file,
    // a running program's file) exactly as a plain write would meet them.
    // The caller resolved any link in the name, so one found here was swapped in.
    int probe = ::openat(dir, name.c_str(), O_WRONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY | O_NOFOLLOW);
    if (probe < 0 && is_held(errno)) return errno;
    // A missing file is not an error: `existing` stays empty and the file is created below.
    if (probe < 0 && errno != ENOENT) throw os_error();
    Fd existing(probe);
    struct stat st {};
    if (existing) {
        if (::fstat(existing.get(), &st) != 0) throw os_error();
        if (!S_ISREG(st.st_mode)) throw Error("not a regular file");
    }
    try {
        if (existing && st.st_nlink > 1) {
            // A hard-linked file keeps its identity: reserve the space first,
            // so that the overwrite itself cannot run out of room.
            if (!bytes.empty()) {
                int e = ::posix_fallocate(existing.get(), 0, static_cast<off_t>(bytes.size()));
                // These two say that the file system cannot reserve space; the overwrite then goes
                // ahead without a reservation.
                if (e != 0 && e != EOPNOTSUPP && e != EINVAL) throw os_error(e);
            }
            write_all(existing.get(), bytes);
            // Cut after writing, so that the tail of a longer old content goes away.
            if (::ftruncate(existing.get(), static_cast<off_t>(bytes.size())) != 0) throw os_error();
            if (::fsync(existing.get()) != 0) throw os_error();
            return 0;
        }
        // A replaced file keeps its permissions and owner.
        write_file_atomically_at(dir, name, bytes, 0666, existing ? &st : nullptr);
    } catch (const OsError& e) {
        // A file can also turn out to be held at this stage; returning the number instead of
        // throwing lets the caller retry.
        if (is_held(e.code())) return e.code();
        throw;
    }
    return 0;
}

// Overloaded like write_once, so that write_with_retries works with either kind of path.
const std::string& display(const std::string& path) { return path; }
std::string display(const ToolPath& path) { return path.path().string(); }

int write_once(const std::string& path, std::string_view bytes) {
    // Replace the real file: a link's target keeps being the file.
    std::string target = path;
    // Fails for a file that does not exist yet; the path is then used as given, and a missing
    // folder is reported by the open below.
    std::unique_ptr<char, decltype(&std::free)> real(::realpath(path.c_str(), nullptr), &std::free);
    if (real) target = real.get();
    std::filesystem::path t(target);
    std::filesystem::path dir = t.parent_path();
    // O_PATH gives a handle that serves only as the starting point for the calls relative to it. A
    // bare file name has an empty parent, hence the dot.
    Fd d(::open(dir.empty() ? "." : dir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!d) throw os_error();
    return write_once_at(d.get(), t.filename().string(), bytes);
}

int write_once(const ToolPath& path, std::string_view bytes) {
    ToolPath::Parent p = path.open_parent(false, true);
    return write_once_at(p.dir.get(), p.name, bytes);
}

template <class P>
boost::asio::awaitable<void> write_with_retries(const P& path, std::string bytes) {
    // Up to six attempts, with waits of 250, 500, 750, 1000 and 1250 ms between them.
    static constexpr int kRetries = 5;
    for (int retry = 0;; ++retry) {
        // Captures by reference, which holds because this coroutine stays suspended until the
        // attempt is done. `path` is a reference too, and lasts because the callers co_await this
        // coroutine in the same expression that creates it.
        auto attempt = [&] { return write_once(path, bytes); };
        int held = co_await run_blocking(attempt);
        if (!held) co_return;
        if (retry == kRetries)
            throw Error(display(path) + " is open in another program, which keeps it from being changed (" +
                        os_error_text(held) +
                        "); ask the user to close it there (or stop that program), then try again — or write "
                        "the result to a new file");
        // Waits without occupying a thread, unlike a sleep inside the blocking attempt.
        boost::asio::steady_timer wait(co_await boost::asio::this_coro::executor,
                                       std::chrono::milliseconds(250 * (retry + 1)));
        co_await wait.async_wait(boost::asio::use_awaitable);
    }
}

}  // namespace

// Strict GBK without any guessing: the first malformed sequence gives nullopt, and text decoded up
// to there is dropped.
std::optional<std::string> decode_gbk(std::string_view bytes) {
    MemorySource src(bytes);
    StringSink sink;
    if (!gbk_pass(src, sink)) return std::nullopt;
    return std::move(sink.text);
}

DecodedText decode_text(std::string_view bytes) {
    MemorySource src(bytes);
    StringSink sink;
    sink.text.reserve(bytes.size());
    TextKind kind = decode_source(src, sink);
    return {std::move(sink.text), kind};
}

// Gives what decode_text would, but valid UTF-8 keeps its buffer instead of being copied.
// Everything else, errors included, is left to decode_text, so the guessing rules and messages
// live in one place.
DecodedText decode_owned_text(std::string&& bytes) {
    std::string_view v(bytes);
    bool marked = v.starts_with("\xEF\xBB\xBF");
    if (!marked && (v.starts_with("\xFF\xFE") || v.starts_with("\xFE\xFF"))) return decode_text(v);
    if (!protocol::is_valid_utf8(marked ? v.substr(3) : v)) return decode_text(v);
    if (marked) bytes.erase(0, 3);
    return {std::move(bytes), marked ? TextKind::Utf8Bom : TextKind::Utf8};
}

// Plain UTF-8 needs no change and is moved through; other kinds build a new string.
std::string encode_owned_text(std::string&& text, TextKind kind) {
    if (kind == TextKind::Utf8) return std::move(text);
    return encode_text(std::string_view(text), kind);
}

std::string encode_text(std::string_view text, TextKind kind) {
    std::string out;
    switch (kind) {
        case TextKind::Utf8Bom:
            out.reserve(3 + text.size());
            out.append("\xEF\xBB\xBF").append(text);
            return out;
        case TextKind::Utf16Le:
        case TextKind::Utf16Be:
            encode_utf16(text, kind == TextKind::Utf16Le, out);
            return out;
        case TextKind::Gbk:
        case TextKind::Windows1252:
            // On failure the partly filled `out` is abandoned and the whole text is encoded again.
            if (encode_legacy(text, kind, out)) return out;
            // One character the encoding cannot hold: keep every character.
            return encode_text(text, TextKind::Utf8Bom);
        // Covers plain UTF-8 as well as values outside the enum.
        default:
            return std::string(text);
    }
}

TextKind decode_file_streaming(const std::filesystem::path& path, TextSink& sink) {
    // Owns the descriptor until decoding is over; the source inside only borrows it.
    Fd fd = open_regular_file(path);
    return decode_fd_streaming(fd.get(), sink);
}

// The caller keeps ownership of `fd`, which must support pread. Its file position is neither used
// nor moved.
TextKind decode_fd_streaming(int fd, TextSink& sink) {
    FileSource src(fd);
    return decode_source(src, sink);
}

boost::asio::awaitable<DecodedText> read_text_file(std::filesystem::path path) {
    // The closure is named: GCC 12 destroys a temporary inside a co_await
    // expression twice.
    auto read = [file = path] {
        return decode_owned_text(std::move(*read_regular_file(file)));
    };
    co_return co_await run_blocking(std::move(read));
}

boost::asio::awaitable<DecodedText> read_text_file(ToolPath path) {
    auto read = [file = path] {
        // Opened inside the closure, so that the open, the read and the decoding all run as
        // blocking work.
        Fd fd = file.open_regular();
        return decode_owned_text(std::move(*read_to_end(fd.get())));
    };
    co_return co_await run_blocking(std::move(read));
}

boost::asio::awaitable<void> write_text_file(std::filesystem::path path, std::string bytes) {
    co_await write_with_retries(path.string(), std::move(bytes));
}

boost::asio::awaitable<void> write_text_file(ToolPath path, std::string bytes) {
    // Passed by reference: the parameter lives in this coroutine's frame until the write has
    // finished.
    co_await write_with_retries(path, std::move(bytes));
}

}  // namespace varnel::core::tools
