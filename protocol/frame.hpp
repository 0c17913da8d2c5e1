#pragma once
// One binary WebSocket message = one frame: a header byte (plane id in the low
// seven bits, 0x80 when the body is a raw DEFLATE stream) and the body.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace varnel::protocol {

inline constexpr uint8_t kPlaneControl = 0;
inline constexpr uint8_t kPlaneDevice = 1;
inline constexpr uint8_t kFrameDeflated = 0x80;
// Smallest body offered to the compressor.
inline constexpr size_t kCompressMinBody = 1024;
// A compressed body goes out only when it saves more than this many bytes.
inline constexpr size_t kCompressMinSaving = 16;
// Largest body an incoming compressed frame may inflate to (64 MiB).
inline constexpr size_t kInflateLimit = 64u * 1024 * 1024;

// The frame for `body` on `plane` (below 128). With `zip` on, bodies of at
// least 1024 bytes are deflated when that saves more than 16 bytes. Never
// fails: a compressor failure gives the plain frame.
std::vector<uint8_t> encode_frame(uint8_t plane, std::string_view body, bool zip);

// (plane, body) of one received message, or none when it is not a good frame
// (empty, a broken or truncated stream, or a body over 64 MiB once inflated).
std::optional<std::pair<uint8_t, std::string>> decode_frame(std::string_view bytes);

// The DEFLATE back ends, exposed for the benchmark and the tests.
namespace deflate_impl {
// Raw DEFLATE at level 1 into `out` after its first `offset` bytes; false when
// the stream would exceed `limit` bytes or the compressor fails.
bool zlib_compress(std::string_view in, std::vector<uint8_t>& out, size_t offset, size_t limit);
bool libdeflate_compress(std::string_view in, std::vector<uint8_t>& out, size_t offset, size_t limit);
// Inflates one raw DEFLATE stream, refusing output over `limit` while it
// inflates and refusing bytes after the final block. libdeflate inflates into
// one buffer (retried larger on a miss) and accepts some malformed streams
// that zlib refuses: it is kept for the benchmark only.
std::optional<std::string> zlib_inflate(std::string_view in, size_t limit);
std::optional<std::string> libdeflate_inflate(std::string_view in, size_t limit);
}  // namespace deflate_impl

}  // namespace varnel::protocol
