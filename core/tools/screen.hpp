#pragma once
// screen_capture: a JPEG picture of the whole desktop.
//
// Threads: the tool is a coroutine for any executor of the runtime; the grab
// runs on the blocking pool.
#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <optional>
#include <string_view>

#include "core/tools/types.hpp"
#include "protocol/json.hpp"

namespace varnel::core::inline tools {

boost::asio::awaitable<json::Value> screen_capture_tool(const ToolCall& call);

struct JpegSize {
    uint16_t width;
    uint16_t height;
};
// The size in the first start-of-frame segment, walking the segments from
// just after the start-of-image marker; none when the walk fails.
std::optional<JpegSize> jpeg_size(std::string_view bytes);

}  // namespace varnel::core::tools
