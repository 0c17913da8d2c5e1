#pragma once
// Keeping the user's MCP servers running: one start of one server and its
// recorded outcome, and the supervision loop that restarts ended and failed
// servers.
//
// Every start runs as a task of its own: set_mcp and the loop spawn it and
// never wait; mcp_reconnect and mcp/call wait for it without owning it, so a
// caller that is cancelled cannot leave its server "connecting" for ever.
// No TaskGroup owns them: a start records its own outcome, and what escapes
// a start or the loop is logged (protocol/lone_task.hpp).
//
// Threads: tasks on any executor of the registry's io_context. Lifetime: the
// registry must outlive every task started here.
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <map>
#include <string>
#include <vector>

#include "core/mcp/config.hpp"
#include "core/mcp/registry.hpp"

namespace varnel::core::inline mcp {

// One start whose "connecting" state the caller owns (begin_connecting said
// true): launches the server and records "ready" with its tools and the
// connection, or "failed" with the failure's outermost text, one more failure
// and the next retry time. An outcome whose configuration left the list
// meanwhile is dropped, and a server it started ends with it.
boost::asio::awaitable<void> connect_mcp_server(McpRegistry& reg, ServerConfig config);

// begin_connecting, then connect_mcp_server; nothing when an equal start is
// under way.
boost::asio::awaitable<void> start_mcp_server(McpRegistry& reg, ServerConfig config);

// start_mcp_server as a task of its own, awaited: cancelling the caller stops
// the waiting, not the start.
boost::asio::awaitable<void> start_mcp_server_and_wait(McpRegistry& reg, ServerConfig config);

// The loop: every `limits.cycle` (after each cycle's end), drops connections
// whose server ended and marks them "failed" with "{name} stopped", due at
// once, then spawns a start for every failed server whose retry time has
// come. Never ends.
boost::asio::awaitable<void> supervise_mcp_servers(McpRegistry& reg);

// Starts the loop on `ex` the first time it is called for `reg`.
void start_mcp_supervisor(McpRegistry& reg, const boost::asio::any_io_executor& ex);

// The configurations of failed servers with a retry time not after `now`.
// The caller holds the state map's mutex.
std::vector<ServerConfig> due_failed_servers(const std::map<std::string, McpServerState>& states,
                                             std::chrono::steady_clock::time_point now);

}  // namespace varnel::core::mcp
