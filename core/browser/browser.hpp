#pragma once
// The browser tools as the device tools reach them: every tool name that
// begins with "browser_" comes here with its arguments.
//
// Threads: tool calls run as concurrent tasks of the runtime; apart from the
// wait for a browser to be found or started, they take no lock, so several
// tools act on one browser side by side. `shutdown_browser` is for the exit
// path, off the runtime, while the runtime still runs.
#include <boost/asio/awaitable.hpp>
#include <string>

#include "protocol/json.hpp"

namespace varnel::core::inline browser {

// Runs one browser tool. "browser_close" never starts a browser; every other
// name first finds, adopts or starts one, so a start failure is the answer
// whatever the name or the arguments.
boost::asio::awaitable<json::Value> run_browser_tool(std::string name, json::Value arguments);

// Ends the controlled browser at exit, unless a start or close holds it.
void shutdown_browser();

}  // namespace varnel::core::browser
