#pragma once
// Background jobs: commands started by exec with `background` true, kept in
// one process-wide table and polled with job_output, stopped with job_kill.
#include <boost/asio/awaitable.hpp>
#include <string>

#include "core/platform/process.hpp"
#include "core/tools/types.hpp"
#include "protocol/json.hpp"

namespace varnel::core {

// Starts the command with both output streams feeding the job's buffer and
// records it; answers `job`, `pid` and `sandboxed`. Throws the system's error
// text when the program cannot start (nothing is recorded then).
boost::asio::awaitable<json::Value> start_background_job(SpawnOptions options, std::string command, bool sandboxed);

boost::asio::awaitable<json::Value> job_output_tool(const ToolCall& call);
boost::asio::awaitable<json::Value> job_kill_tool(const ToolCall& call);

}  // namespace varnel::core
