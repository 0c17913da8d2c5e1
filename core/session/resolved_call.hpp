#pragma once
// One device tool call, read once from its request: the serving loop, the
// router, the project hooks and the activity records all take this value, so
// each sees the same name, arguments, access and command text, and none reads
// the params again.
//
// A plain value: any thread may build or read one. The router and the hooks
// borrow it (by reference) for as long as the call runs; its owner keeps it
// alive until their awaitables finish.
#include <cstdint>
#include <optional>
#include <string>

#include "core/tools/types.hpp"
#include "protocol/json.hpp"
#include "protocol/rpc.hpp"

namespace varnel::core::inline session {

struct ResolvedCall {
    std::string name;                      // an MCP tool's is its hook name, "mcp__<server>__<tool>"
    json::Value arguments;                 // null when the params have none
    ToolAccess access = ToolAccess::Root;  // as asked, lowered by the writes-in-folder switch when read
    std::optional<uint64_t> timeout;       // whole seconds
    std::string root;                      // the "root" text as given; empty: the device root
    // An exec call's command line as one text: "command" when it is a text,
    // else "cmd" (or nothing) and the text items of "args", each after a
    // space. Empty for every other tool.
    std::string command;
    bool writes = false;              // the tool writes the file `path` names
    std::optional<std::string> path;  // the "path" argument when it is a text
};

// A call known by its name and arguments alone; it has no access, time-out or
// root of its own (an MCP tool under its hook name has none).
ResolvedCall resolve_call(std::string name, json::Value arguments);

// The call that the params of a "tools/call" make, their "arguments" moved
// out; none, and the params left whole, when they have no text "name" (the
// router answers "tools/call: missing name").
std::optional<ResolvedCall> read_tool_call(json::Value& params);

// The call of a "tools/call" request, read as above; none, and the request
// left whole, for every other request.
std::optional<ResolvedCall> take_tool_call(protocol::RpcRequest& request);

// 2 for exactly "full", 1 for exactly "read", 0 otherwise (and for none).
ToolAccess parse_access(const std::string* text) noexcept;
// Full is lowered to read while the writes-in-folder switch is on.
ToolAccess effective_access(ToolAccess access) noexcept;

// A "timeout" parameter: a non-negative JSON integer written without fraction
// or exponent; anything else is no time-out (the tool uses its default).
std::optional<uint64_t> parse_timeout(const json::Value* value) noexcept;

}  // namespace varnel::core::session
