#include "protocol/frame.hpp"

#include <libdeflate.h>
#include <zlib.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <memory>

namespace varnel::protocol {

namespace deflate_impl {

namespace {

// zlib counts in `uInt`; larger inputs are fed in slices.
constexpr size_t kZlibSlice = UINT_MAX;

struct ZlibDeflater {
    z_stream s{};
    bool ok = false;
    ZlibDeflater() { ok = deflateInit2(&s, 1, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) == Z_OK; }
    ~ZlibDeflater() {
        if (ok) deflateEnd(&s);
    }
};

struct ZlibInflater {
    z_stream s{};
    bool ok = false;
    ZlibInflater() { ok = inflateInit2(&s, -15) == Z_OK; }
    ~ZlibInflater() {
        if (ok) inflateEnd(&s);
    }
};

struct CompressorFree {
    void operator()(libdeflate_compressor* c) const { libdeflate_free_compressor(c); }
};
struct DecompressorFree {
    void operator()(libdeflate_decompressor* d) const { libdeflate_free_decompressor(d); }
};

// libdeflate's state is a few hundred KiB: one per thread, reused.
libdeflate_compressor* thread_compressor() {
    thread_local std::unique_ptr<libdeflate_compressor, CompressorFree> c(libdeflate_alloc_compressor(1));
    return c.get();
}
libdeflate_decompressor* thread_decompressor() {
    thread_local std::unique_ptr<libdeflate_decompressor, DecompressorFree> d(libdeflate_alloc_decompressor());
    return d.get();
}

// First guess at an inflated size; the buffer doubles from there up to the
// limit. Streaming inflation grows cheaply; whole-buffer inflation starts over
// on every miss, so it guesses high: level-1 JSON shrinks about 6 to 12 times.
// Large streams start at 16 MiB at most, so a big frame does not fill 64 MiB
// of memory before its size is known.
size_t first_inflate_guess(size_t in, size_t cap, size_t factor) {
    constexpr size_t kLargestGuess = 16u << 20;
    size_t guess = in > kLargestGuess / factor ? std::max(kLargestGuess, in) : std::max<size_t>(in * factor, 4096);
    return std::min(cap, guess);
}

// zlib's state costs more to set up than a small body costs to compress: one
// stream per thread, reset before each use. A reset keeps the stream's input
// and output pointers, which may still point into an earlier call's buffers.
template <class Z>
Z* fresh(Z& z, int (*reset)(z_streamp)) {
    if (!z.ok || reset(&z.s) != Z_OK) return nullptr;
    z.s.next_in = nullptr;
    z.s.avail_in = 0;
    z.s.next_out = nullptr;
    z.s.avail_out = 0;
    return &z;
}
ZlibDeflater* thread_deflater() {
    thread_local ZlibDeflater z;
    return fresh(z, deflateReset);
}
ZlibInflater* thread_inflater() {
    thread_local ZlibInflater z;
    return fresh(z, inflateReset);
}

}  // namespace

bool zlib_compress(std::string_view in, std::vector<uint8_t>& out, size_t offset, size_t limit) {
    ZlibDeflater* zp = thread_deflater();
    if (!zp) return false;
    ZlibDeflater& z = *zp;
    // One byte past the limit, so a stream of exactly `limit` bytes can finish.
    const size_t cap = limit + 1;
    size_t size = std::min(cap, std::max<size_t>(in.size() / 3, 64));
    out.resize(offset + size);
    size_t fed = 0, produced = 0;
    for (;;) {
        if (z.s.avail_in == 0 && fed < in.size()) {
            size_t n = std::min(kZlibSlice, in.size() - fed);
            z.s.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data() + fed));
            z.s.avail_in = static_cast<uInt>(n);
            fed += n;
        }
        if (produced == size) {
            if (size == cap) return false;
            size = std::min(cap, size * 2);
            out.resize(offset + size);
        }
        size_t room = std::min(kZlibSlice, size - produced);
        z.s.next_out = out.data() + offset + produced;
        z.s.avail_out = static_cast<uInt>(room);
        int ret = deflate(&z.s, fed == in.size() ? Z_FINISH : Z_NO_FLUSH);
        produced += room - z.s.avail_out;
        if (ret == Z_STREAM_END) break;
        if (ret != Z_OK && ret != Z_BUF_ERROR) return false;
    }
    if (produced > limit) return false;
    out.resize(offset + produced);
    return true;
}

bool libdeflate_compress(std::string_view in, std::vector<uint8_t>& out, size_t offset, size_t limit) {
    libdeflate_compressor* c = thread_compressor();
    if (!c) return false;
    out.resize(offset + limit);
    size_t n = libdeflate_deflate_compress(c, in.data(), in.size(), out.data() + offset, limit);
    if (n == 0) return false;  // does not fit in `limit` bytes
    out.resize(offset + n);
    return true;
}

std::optional<std::string> zlib_inflate(std::string_view in, size_t limit) {
    ZlibInflater* zp = thread_inflater();
    if (!zp) return std::nullopt;
    ZlibInflater& z = *zp;
    // Output stops one byte past the limit: reaching that byte means "too big".
    const size_t cap = limit + 1;
    std::string out;
    size_t size = first_inflate_guess(in.size(), cap, 4);
    out.resize(size);
    size_t fed = 0, produced = 0;
    for (;;) {
        if (z.s.avail_in == 0 && fed < in.size()) {
            size_t n = std::min(kZlibSlice, in.size() - fed);
            z.s.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data() + fed));
            z.s.avail_in = static_cast<uInt>(n);
            fed += n;
        }
        if (produced == size) {
            if (size == cap) return std::nullopt;
            size = std::min(cap, size * 2);
            out.resize(size);
        }
        size_t room = std::min(kZlibSlice, size - produced);
        z.s.next_out = reinterpret_cast<Bytef*>(out.data() + produced);
        z.s.avail_out = static_cast<uInt>(room);
        int ret = inflate(&z.s, Z_NO_FLUSH);
        produced += room - z.s.avail_out;
        if (produced > limit) return std::nullopt;
        if (ret == Z_STREAM_END) {
            // One stream per frame: bytes after its final block are refused.
            if (z.s.avail_in != 0 || fed != in.size()) return std::nullopt;
            break;
        }
        if (ret != Z_OK && ret != Z_BUF_ERROR) return std::nullopt;
        // No output room was wanted and no input is left: the stream stops early.
        if (z.s.avail_out != 0 && z.s.avail_in == 0 && fed == in.size()) return std::nullopt;
    }
    out.resize(produced);
    return out;
}

std::optional<std::string> libdeflate_inflate(std::string_view in, size_t limit) {
    libdeflate_decompressor* d = thread_decompressor();
    if (!d) return std::nullopt;
    // Whole-buffer inflation: the buffer is the cap. Too small a guess is
    // retried with twice the room, never past one byte over the limit.
    const size_t cap = limit + 1;
    size_t size = first_inflate_guess(in.size(), cap, 12);
    std::string out;
    for (;;) {
        out.resize(size);
        size_t used_in = 0, produced = 0;
        auto r = libdeflate_deflate_decompress_ex(d, in.data(), in.size(), out.data(), size, &used_in, &produced);
        if (r == LIBDEFLATE_SUCCESS) {
            if (used_in != in.size() || produced > limit) return std::nullopt;
            out.resize(produced);
            return out;
        }
        if (r != LIBDEFLATE_INSUFFICIENT_SPACE || size == cap) return std::nullopt;
        size = std::min(cap, size * 2);
    }
}

}  // namespace deflate_impl

namespace {
constexpr size_t kLibdeflateMinBody = 32 * 1024;
}

std::vector<uint8_t> encode_frame(uint8_t plane, std::string_view body, bool zip) {
    plane &= 0x7F;
    if (zip && body.size() >= kCompressMinBody) {
        std::vector<uint8_t> frame;
        // Sent compressed only when compressed + 16 < body, i.e. at most body - 17 bytes.
        const size_t limit = body.size() - kCompressMinSaving - 1;
        // bench/frames: libdeflate is faster on large bodies, zlib's reused
        // stream on small ones.
        bool ok = body.size() >= kLibdeflateMinBody ? deflate_impl::libdeflate_compress(body, frame, 1, limit)
                                                    : deflate_impl::zlib_compress(body, frame, 1, limit);
        if (ok) {
            frame.shrink_to_fit();  // the compressor's room is no longer needed
            frame[0] = plane | kFrameDeflated;
            return frame;
        }
    }
    std::vector<uint8_t> frame(body.size() + 1);
    frame[0] = plane;
    if (!body.empty()) std::memcpy(frame.data() + 1, body.data(), body.size());
    return frame;
}

std::optional<std::pair<uint8_t, std::string>> decode_frame(std::string_view bytes) {
    if (bytes.empty()) return std::nullopt;
    uint8_t h = static_cast<uint8_t>(bytes[0]);
    std::string_view rest = bytes.substr(1);
    if (!(h & kFrameDeflated)) return std::pair<uint8_t, std::string>(h, std::string(rest));
    // zlib, although libdeflate inflates faster (bench/frames): zlib streams,
    // so the 64 MiB cap holds while inflating, and it refuses streams that
    // libdeflate lets through (the fuzz target found one).
    auto body = deflate_impl::zlib_inflate(rest, kInflateLimit);
    if (!body) return std::nullopt;
    return std::pair<uint8_t, std::string>(h & 0x7F, std::move(*body));
}

}  // namespace varnel::protocol
