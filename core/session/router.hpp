#pragma once
// The device request router: the answer to every device request except
// "cancel". Tool calls pass through the project's hooks around the tool.
//
// Threads: each request is a coroutine on the runtime; several requests may be
// routed at once and share only what their DeviceContext holds (the device
// root, a copy each, and the consent state, which guards itself). Borrowed
// arguments must outlive the awaitable, as each function says.
#include <boost/asio/awaitable.hpp>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/session/consent.hpp"
#include "core/session/hooks.hpp"
#include "core/session/resolved_call.hpp"
#include "core/tools/types.hpp"
#include "protocol/json.hpp"

namespace varnel::core::inline session {

// What a session hands to each of its device requests.
struct DeviceContext {
    std::filesystem::path device_root;
    std::shared_ptr<ConsentState> consent;
};

// Gives the request's result, or throws Error whose outermost message is the
// answer's error text. Dropping the awaiting coroutine drops the call where
// it waits (hook processes are killed).
boost::asio::awaitable<json::Value> route_rpc(DeviceContext ctx, std::string method, json::Value params);

// A "tools/call" whose params were already read: the same answer route_rpc
// gives for it. `call` is borrowed: it must outlive the returned awaitable.
boost::asio::awaitable<json::Value> route_tool_call(DeviceContext ctx, const ResolvedCall& call);

// Joins the PostToolUse text into the tool's outcome.
ToolResult merge_hook_output(std::optional<std::string> hook, ToolResult result);

// True when this call writes one of the hook settings files under `root`:
// such a write changes which commands later calls run, so it is asked about
// as a command. Blocking file work.
bool writes_hook_settings(const ResolvedCall& call, const std::filesystem::path& root);

}  // namespace varnel::core::session
