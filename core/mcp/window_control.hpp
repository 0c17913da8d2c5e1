#pragma once
// The window's commands on the MCP client, as plain functions for the
// command table.
//
// `set_mcp` and `mcp_reconnect` are tasks of the runtime; `mcp_status` answers
// at once on the window's thread and never waits.
#include <boost/asio/awaitable.hpp>
#include <string>
#include <vector>

#include "core/mcp/config.hpp"
#include "core/mcp/registry.hpp"
#include "protocol/json.hpp"

namespace varnel::core::inline mcp {

// Sanitised names, blank commands and URLs made absent, unusable servers
// dropped; order kept, equal names not merged.
std::vector<ServerConfig> normalise_mcp_servers(std::vector<ServerConfig> servers);

// Makes the registry match the window's list: forgets servers that are gone
// or changed and lets their connections go, replaces the list, starts every
// usable listed server (mcp_name_refusals) that has no state or has failed
// (each start a task of its own, whose escaped failure is logged), and makes
// sure the supervision loop runs. Whole calls are taken one at a time, so two
// lists never interleave.
boost::asio::awaitable<void> set_mcp(McpRegistry& reg, std::vector<ServerConfig> servers);

// The command's argument as the window sends it: throws json::ParseError with
// the reader's text when `servers` is not a list of servers.
boost::asio::awaitable<void> set_mcp(McpRegistry& reg, const json::Value& servers);

// Restarts one configured server at once, with its failure count cleared,
// waits for the start to end and answers every status row. A name that is
// not configured, or names no usable server, changes nothing.
boost::asio::awaitable<json::Value> mcp_reconnect(McpRegistry& reg, std::string name);

}  // namespace varnel::core::mcp
