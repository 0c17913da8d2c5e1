#pragma once
// Background jobs: commands started by exec with `background` true, kept in
// one process-wide table and polled with job_output, stopped with job_kill.
//
// Threads: the tools may be awaited on any executor. A job's pipe readers and
// its exit wait run on an io_context of their own, with one detached thread
// that lives as long as the process: a job outlives the call, the session
// and even the runtime that started it (the agent polls it from a later
// session), so its readers cannot sit on the runtime's executor, which a
// test or a shutdown may stop while jobs still run. The table and the
// context are never torn down for the same reason. Those readers and exit
// waits belong to no TaskGroup (nothing awaits them); what escapes one is
// logged (protocol/lone_task.hpp).
#include <boost/asio/awaitable.hpp>
#include <string>

#include "core/platform/process.hpp"
#include "core/tools/types.hpp"
#include "protocol/json.hpp"

namespace varnel::core::inline tools {

// Starts the command with both output streams feeding the job's buffer and
// records it; answers `job`, `pid` and `sandboxed`. Throws the system's error
// text when the program cannot start (nothing is recorded then).
boost::asio::awaitable<json::Value> start_background_job(SpawnOptions options, std::string command, bool sandboxed);

boost::asio::awaitable<json::Value> job_output_tool(const ToolCall& call);
boost::asio::awaitable<json::Value> job_kill_tool(const ToolCall& call);

}  // namespace varnel::core::tools
