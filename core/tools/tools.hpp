#pragma once
// The device tools' single entry point, their catalogue and the argument
// readers every tool uses.
#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/tools/types.hpp"
#include "protocol/json.hpp"

namespace varnel::core::inline tools {

// Runs the tool named in `call`. The answer is always an object; every failure
// (allocation failures included) is thrown as varnel::Error and never escapes
// as anything else.
boost::asio::awaitable<json::Value> run_device_tool(ToolCall call);

// Browser control sits above the tools, so it hands its entry point in at
// start-up (the application's set-up wires it). Until then a `browser_` name
// is answered "unknown browser tool {name}".
// Any thread may set it; a call in progress keeps the handler it started with.
using BrowserToolHandler = std::function<boost::asio::awaitable<json::Value>(std::string name, json::Value arguments)>;
void set_browser_tool_handler(BrowserToolHandler handler);

// The 17 tools offered to the agent, built anew at each call.
json::Value tool_catalogue();

// True for the tools that write the file their "path" argument names
// (fs_write, fs_edit, bytes_put); false for every other name.
bool tool_writes(std::string_view name) noexcept;

// ---------------------------------------------------------------- arguments
// `args` that is not an object makes every key absent.

// A JSON string, else the error "missing arg: {key}".
std::string require_str_arg(const json::Value& args, std::string_view key);
// A non-negative JSON integer; anything else (-1, 2.5, "500") is absent.
std::optional<uint64_t> u64_arg(const json::Value& args, std::string_view key);
// On only for the JSON literal true.
bool bool_arg(const json::Value& args, std::string_view key);
// A JSON string; present with another type counts as absent.
std::optional<std::string> opt_str_arg(const json::Value& args, std::string_view key);

}  // namespace varnel::core::tools
