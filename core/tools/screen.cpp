#include "core/tools/screen.hpp"

#include "core/platform/screen_x11.hpp"
#include "core/base/runtime.hpp"
#include "protocol/base64.hpp"
#include "protocol/error.hpp"

namespace varnel::core::inline tools {
namespace {
constexpr int kLongestSide = 1600;
constexpr int kQuality = 70;

inline unsigned be16(std::string_view b, size_t at) {
    return static_cast<unsigned>(static_cast<uint8_t>(b[at])) << 8 | static_cast<uint8_t>(b[at + 1]);
}
}  // namespace

std::optional<JpegSize> jpeg_size(std::string_view b) {
    size_t p = 2;
    const size_t n = b.size();
    while (p + 9 < n) {
        if (static_cast<uint8_t>(b[p]) != 0xFF) return std::nullopt;
        const uint8_t m = static_cast<uint8_t>(b[p + 1]);
        if (m >= 0xC0 && m <= 0xCF && m != 0xC4 && m != 0xC8 && m != 0xCC)
            return JpegSize{static_cast<uint16_t>(be16(b, p + 7)), static_cast<uint16_t>(be16(b, p + 5))};
        p += 2 + be16(b, p + 2);
    }
    return std::nullopt;
}

boost::asio::awaitable<json::Value> screen_capture_tool(const ToolCall&) {
    auto grab = [] { return grab_screen_jpeg(kLongestSide, kQuality); };
    std::string jpeg = co_await run_blocking(std::move(grab));
    if (jpeg.empty()) throw Error("the screen picture came out empty");
    const JpegSize size = jpeg_size(jpeg).value_or(JpegSize{0, 0});
    co_return json::Object{{"base64", protocol::base64_encode(jpeg)},
                           {"height", static_cast<uint64_t>(size.height)},
                           {"media_type", "image/jpeg"},
                           {"width", static_cast<uint64_t>(size.width)}};
}

}  // namespace varnel::core::tools
