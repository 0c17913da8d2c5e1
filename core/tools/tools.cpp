/*
 * Routes a device tool call by name to the coroutine that runs it, and describes the same tools to
 * the agent. run_device_tool hands the call to dispatch, which sends names beginning with browser_
 * to the installed handler and looks up the rest in kTools; what they throw comes out as Error.
 * tool_catalogue and tool_writes read that same table, so a new row reaches all three. The only
 * state that changes is the browser handler, kept under its mutex.
 */
#include "core/tools/tools.hpp"

#include <atomic>
#include <exception>
#include <mutex>
#include <new>

#include "core/base/settings.hpp"
#include "core/tools/bytes.hpp"
#include "core/tools/exec.hpp"
#include "core/tools/file_tools.hpp"
#include "core/tools/find/find.hpp"
#include "core/tools/jobs.hpp"
#include "core/tools/screen.hpp"
#include "core/tools/find/search.hpp"
#include "protocol/error.hpp"

namespace varnel::core::inline tools {
namespace {

using ToolFn = boost::asio::awaitable<json::Value> (*)(const ToolCall&);

// One device tool: how it is run, how the catalogue offers it, and whether it
// writes the file its "path" argument names.
struct ToolRow {
    std::string_view name;         // exact, case-sensitive
    ToolFn run;                    // null for the browser tools: browser control runs them
    std::string_view description;  // empty: served but not offered to the agent
    // Concerns the "path" argument only: exec is false although a command can change files.
    bool writes;
};

// The catalogue's entries in its order, then the tools served but not
// offered. A tool built in its own file joins by adding its row here (and
// including its header).
const ToolRow kTools[] = {
    {"exec", exec_tool, "Run a command in the device root (long output keeps head and tail)", false},
    {"fs_write", fs_write, "Write a UTF-8 file under the device root", true},
    {"fs_edit", fs_edit, "Replace exact snippets in a UTF-8 file (one, or a list; once or every occurrence)", true},
    {"fs_read", fs_read, "Read a page of lines from a UTF-8 file (offset/limit)", false},
    {"fs_list", fs_list, "List a directory under the device root (optionally to a depth)", false},
    {"fs_search", fs_search, "Grep: regex matches in files under a directory (glob filter, context, modes)", false},
    {"fs_glob", fs_glob, "Find files by glob pattern, newest first", false},
    {"read_bytes", read_bytes_tool, "Read a file's bytes as base64 (images whole, others a preview)", false},
    {"browser_open", nullptr, "Open a web page in Quarn's browser and read it", false},
    {"browser_read", nullptr, "Read the current page as text with numbered elements", false},
    {"browser_click", nullptr, "Click element [n]", false},
    {"browser_type", nullptr, "Type into element [n] (or pick a drop-down option)", false},
    {"browser_screenshot", nullptr, "A picture of the browser's viewport", false},
    {"browser_close", nullptr, "Close Quarn's browser", false},
    {"screen_capture", screen_capture_tool, "A picture of the device's screen", false},
    {"job_output", job_output_tool, "Status and recent output of a background command", false},
    {"job_kill", job_kill_tool, "Stop a background command", false},
    // File transfers in parts.
    {"bytes_get", bytes_get_tool, "", false},
    {"bytes_put", bytes_put_tool, "", true},
};

const ToolRow* find_tool(std::string_view name) noexcept {
    for (const auto& row : kTools)
        if (row.name == name) return &row;
    return nullptr;
}

std::mutex g_browser_mutex;
BrowserToolHandler g_browser_handler;

bool is_browser_name(std::string_view name) { return name.size() >= 8 && name.starts_with("browser_"); }

boost::asio::awaitable<json::Value> run_browser_name(const ToolCall& call) {
    BrowserToolHandler handler;
    {
        // The handler is copied so that the lock is gone before the co_await: the call may suspend
        // for long, and replacing the handler meanwhile must not destroy the one in use.
        std::lock_guard lock(g_browser_mutex);
        handler = g_browser_handler;
    }
    if (!handler) throw Error("unknown browser tool " + call.name);
    co_return co_await handler(call.name, call.arguments);
}

boost::asio::awaitable<json::Value> dispatch(const ToolCall& call) {
    // Browser names are taken first because their rows have a null run. A browser_ name that is
    // not in the table still reaches the handler, so refusing it is left to the handler.
    if (is_browser_name(call.name)) co_return co_await run_browser_name(call);
    if (const ToolRow* row = find_tool(call.name); row && row->run) co_return co_await row->run(call);
    throw Error("unknown tool: " + call.name);
}

}  // namespace

boost::asio::awaitable<json::Value> run_device_tool(ToolCall call) {
    // Whatever a tool throws becomes an error answer: a failing tool never
    // ends the session.
    try {
        // The call is this coroutine's own copy, and awaiting here keeps it alive while the tools
        // hold a reference to it. Returning the inner awaitable unawaited would also let its
        // exceptions bypass the handlers below.
        co_return co_await dispatch(call);
    } catch (const Error&) {
        // Passed on unchanged so that the tool's own text survives.
        throw;
    } catch (const std::bad_alloc&) {
        // Must come ahead of std::exception, its base, which would otherwise catch it and answer
        // with what().
        throw Error("out of memory");
    } catch (const std::exception& e) {
        throw Error(e.what());
    } catch (...) {
        throw Error("background task failed");
    }
}

// An empty description is the switch: bytes_get and bytes_put can be called but are left out, so
// 19 rows give 17 entries.
json::Value tool_catalogue() {
    json::Array out;
    for (const auto& row : kTools)
        if (!row.description.empty())
            out.emplace_back(json::Object{{"description", row.description}, {"name", row.name}});
    return out;
}

bool tool_writes(std::string_view name) noexcept {
    const ToolRow* row = find_tool(name);
    return row && row->writes;
}

void set_browser_tool_handler(BrowserToolHandler handler) {
    std::lock_guard lock(g_browser_mutex);
    g_browser_handler = std::move(handler);
}

// An empty string counts as present and is returned; only a missing key or another type throws.
std::string require_str_arg(const json::Value& args, std::string_view key) {
    const json::Value* v = args.get(key);
    if (!v || !v->is_string()) throw Error("missing arg: " + std::string(key));
    return v->as_string();
}

std::optional<uint64_t> u64_arg(const json::Value& args, std::string_view key) {
    const json::Value* v = args.get(key);
    if (!v || !v->is_uint()) return std::nullopt;
    return v->as_uint();
}

bool bool_arg(const json::Value& args, std::string_view key) {
    const json::Value* v = args.get(key);
    return v && v->is_bool() && v->as_bool();
}

// Unlike require_str_arg, a wrong type raises no error, so a tool cannot tell it from a key that
// was not sent.
std::optional<std::string> opt_str_arg(const json::Value& args, std::string_view key) {
    const json::Value* v = args.get(key);
    if (!v || !v->is_string()) return std::nullopt;
    return v->as_string();
}

}  // namespace varnel::core::tools
