#pragma once
// Project hooks: commands of the project's owner that run before each tool
// call (and may stop it) and after it (and may add a text to its answer).
// They are declared in `.claude/settings.json` and `.claude/settings.local.json`
// under the call's tool root, read afresh at every step, and run only while
// the hooks switch is on. Diagnostics go to standard error only.
//
// Threads: any thread of the runtime; nothing here keeps state between calls
// (the settings files are read afresh each time). Reading settings is blocking
// file work for the blocking pool; run_hook and the steps around a call are
// coroutines that wait on the hook's process, and dropping them kills it.
#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/session/resolved_call.hpp"
#include "protocol/error.hpp"
#include "protocol/json.hpp"

namespace varnel::core::inline session {

// The outcome of one device or MCP tool: its JSON value, or its failure.
using ToolResult = std::variant<json::Value, Error>;

struct HookEntry {
    std::string command;   // exactly as written in the settings file
    uint64_t timeout = 60;  // seconds, 1 to 600
};

// How hooks see a call: the hook tool name ("Bash", "Read", …) and its input.
struct HookView {
    std::string tool_name;
    json::Value tool_input;
};

// Reads both settings files under `root`; the entries that apply to
// `hook_tool_name` for `event`, in running order. Blocking file work.
std::vector<HookEntry> find_hooks(const std::filesystem::path& root, std::string_view event,
                                  std::string_view hook_tool_name);

HookView hook_tool_view(const ResolvedCall& call, const std::filesystem::path& root);
// The input document without "tool_response".
json::Value hook_input_json(std::string_view event, const HookView& view, const std::filesystem::path& root);

// Runs one hook with bash in the tool root and gives its verdict.
boost::asio::awaitable<std::optional<std::string>> run_hook(std::filesystem::path root, HookEntry entry,
                                                            const json::Value& input);

// The verdict of one finished hook.
std::optional<std::string> hook_decision(std::optional<int> code, std::string_view out, std::string_view err);

// Trimmed, and cut to at most 4000 bytes on a character boundary with "…".
std::string cut_hook_text(std::string_view text);

// The two steps around a call. `call` and `outcome` are borrowed: they must
// outlive the returned awaitable.
// Succeeds, or throws Error "a PreToolUse hook of this project stopped this call: {}".
boost::asio::awaitable<void> pre_tool_hooks(std::filesystem::path root, const ResolvedCall& call);

// The verdicts of the PostToolUse hooks joined by "\n", or none.
boost::asio::awaitable<std::optional<std::string>> post_tool_hooks(std::filesystem::path root, const ResolvedCall& call,
                                                                   const ToolResult& outcome);

// Text helpers shared with the activity records.
// The largest n <= limit that does not split a UTF-8 character of `s`.
size_t utf8_floor(std::string_view s, size_t limit) noexcept;

}  // namespace varnel::core::session
