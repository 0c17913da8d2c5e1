#pragma once
// Raw file bytes as base64: a look at any file (read_bytes) and whole files
// moved in parts of at most 1 MiB in either direction (bytes_get, bytes_put).
//
// Threads: the tools are coroutines for any executor of the runtime; their
// file work runs on the blocking pool. The helpers are pure.
#include <boost/asio/awaitable.hpp>
#include <string>
#include <string_view>

#include "core/tools/types.hpp"
#include "protocol/json.hpp"

namespace varnel::core::inline tools {

boost::asio::awaitable<json::Value> read_bytes_tool(const ToolCall& call);
boost::asio::awaitable<json::Value> bytes_get_tool(const ToolCall& call);
boost::asio::awaitable<json::Value> bytes_put_tool(const ToolCall& call);

// By the extension of the path as the agent sent it, without regard to case.
std::string media_type_for(std::string_view path);
// SHA-256 of the bytes as 64 lower-case hex digits.
std::string sha256_hex(std::string_view bytes);

}  // namespace varnel::core::tools
