#pragma once
// The MCP client as the agent sees it: the tools of the user's ready servers
// under names that carry the server's name, and one call of such a tool.
//
// Threads: tasks of the runtime (the device request's own task for mcp/list
// and mcp/call). The registry must outlive every call.
#include <boost/asio/awaitable.hpp>
#include <optional>
#include <string>

#include "core/mcp/registry.hpp"
#include "protocol/json.hpp"

namespace varnel::core::inline mcp {

// {"errors": [], "tools": [{"description", "inputSchema", "name", "original"}…]}:
// waits up to `limits.connecting_wait` while a server is starting, refreshes
// every connected server's tool list side by side (each bounded by
// `limits.listing`; a server that does not answer keeps its last list), and
// offers the tools of the "ready" servers in configured order. Never fails.
boost::asio::awaitable<json::Value> exposed_mcp_tools(McpRegistry& reg);
boost::asio::awaitable<json::Value> exposed_mcp_tools();

// Calls the tool `name` ("{server}__{tool}") with `arguments`; `tool`, when
// given (even empty), is the server's own name of the tool. A server without
// a live connection is started first, in a task of its own that this call
// only waits for. Answers the server's "result" unchanged, a result that
// reports a failure of the tool included; throws Error otherwise.
boost::asio::awaitable<json::Value> call_mcp_tool(McpRegistry& reg, std::string name, std::optional<std::string> tool,
                                                  json::Value arguments);
boost::asio::awaitable<json::Value> call_mcp_tool(std::string name, std::optional<std::string> tool,
                                                  json::Value arguments);

}  // namespace varnel::core::mcp
