#pragma once
// Server start and handshake: turns one configured server into a running,
// initialised server with its tool list.
//
// A command server runs as `/bin/sh -c COMMAND` (the command unchanged: the
// user typed it to be run) with our environment plus the configured entries,
// in a process group of its own, with three pipes. A URL server must be on
// the loopback address. The start then sends "initialize" (answer within
// `limits.start`), the "notifications/initialized" notification (bounded by
// the same limit) and "tools/list".
//
// The start reads and writes no registry state; its caller records the
// outcome. A failed start lets go of what it built, which ends a child it
// started. Runs in its caller's task; any thread. The server's stdout and
// stderr readers are tasks nobody awaits: their end is recorded in the
// transport's `ends`, and what escapes them is logged (protocol/lone_task.hpp).
#include <boost/asio/awaitable.hpp>
#include <memory>
#include <utility>

#include "core/mcp/config.hpp"
#include "core/mcp/connection.hpp"
#include "protocol/json.hpp"

namespace varnel::core::inline mcp {

struct Launched {
    std::shared_ptr<McpConnection> connection;
    json::Array tools;  // as the server listed them
};

// Throws Error with one of:
//   "only local MCP endpoints (http://127.0.0.1…, http://localhost…) are supported"
//   "starting MCP server {name}" (over the system's reason)
//   "{name} did not start in {n} s", or the failure of "initialize"; for a command
//     server followed by "\n" and the last lines of its standard error
//   the failure of the notification's write, or of "tools/list", unchanged
boost::asio::awaitable<Launched> launch_mcp_server(ServerConfig config, McpLimits limits);

}  // namespace varnel::core::mcp
