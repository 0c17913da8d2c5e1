#pragma once
// The MCP client as the request router sees it: the offer of MCP tools to the
// agent and one MCP tool call. Until the user's MCP servers are supported,
// no server is configured: the offer is empty and every call names a server
// that is not on this computer.
#include <boost/asio/awaitable.hpp>
#include <optional>
#include <string>

#include "protocol/json.hpp"

namespace varnel::core {

// {"errors": [], "tools": [...]}
boost::asio::awaitable<json::Value> offered_mcp_tools();

// The MCP server's "result" value; throws Error on failure.
boost::asio::awaitable<json::Value> call_mcp_tool(std::string name, std::optional<std::string> tool,
                                                  json::Value arguments);

}  // namespace varnel::core
