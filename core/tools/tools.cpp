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

namespace varnel::core {
namespace {

using ToolFn = boost::asio::awaitable<json::Value> (*)(const ToolCall&);

struct Route {
    std::string_view name;
    ToolFn run;  // null until the tool is built: answered "unknown tool: {}"
};

// Exact, case-sensitive names. A tool built in its own file joins by naming
// its function here (and including its header).
const Route kRoutes[] = {
    {"exec", exec_tool},
    {"job_output", job_output_tool},
    {"job_kill", job_kill_tool},
    {"fs_read", fs_read},
    {"fs_write", fs_write},
    {"fs_edit", fs_edit},
    {"read_bytes", read_bytes_tool},
    {"bytes_get", bytes_get_tool},
    {"bytes_put", bytes_put_tool},
    {"fs_list", fs_list},         // core/find.hpp
    {"fs_glob", fs_glob},         // core/find.hpp
    {"fs_search", fs_search},     // core/search.hpp
    {"screen_capture", screen_capture_tool},
};


std::mutex g_browser_mutex;
BrowserToolHandler g_browser_handler;

bool is_browser_name(std::string_view name) { return name.size() >= 8 && name.starts_with("browser_"); }

boost::asio::awaitable<json::Value> run_browser_name(const ToolCall& call) {
    BrowserToolHandler handler;
    {
        std::lock_guard lock(g_browser_mutex);
        handler = g_browser_handler;
    }
    if (!handler) throw Error("unknown browser tool " + call.name);
    co_return co_await handler(call.name, call.arguments);
}

boost::asio::awaitable<json::Value> dispatch(const ToolCall& call) {
    if (is_browser_name(call.name)) co_return co_await run_browser_name(call);
    for (const auto& r : kRoutes) {
        if (r.name == call.name) {
            if (!r.run) break;
            co_return co_await r.run(call);
        }
    }
    throw Error("unknown tool: " + call.name);
}

}  // namespace

boost::asio::awaitable<json::Value> run_device_tool(ToolCall call) {
    // Whatever a tool throws becomes an error answer: a failing tool never
    // ends the session.
    try {
        co_return co_await dispatch(call);
    } catch (const Error&) {
        throw;
    } catch (const std::bad_alloc&) {
        throw Error("out of memory");
    } catch (const std::exception& e) {
        throw Error(e.what());
    } catch (...) {
        throw Error("background task failed");
    }
}

json::Value tool_catalogue() {
    static constexpr std::pair<std::string_view, std::string_view> kTools[] = {
        {"exec", "Run a command in the device root (long output keeps head and tail)"},
        {"fs_write", "Write a UTF-8 file under the device root"},
        {"fs_edit", "Replace exact snippets in a UTF-8 file (one, or a list; once or every occurrence)"},
        {"fs_read", "Read a page of lines from a UTF-8 file (offset/limit)"},
        {"fs_list", "List a directory under the device root (optionally to a depth)"},
        {"fs_search", "Grep: regex matches in files under a directory (glob filter, context, modes)"},
        {"fs_glob", "Find files by glob pattern, newest first"},
        {"read_bytes", "Read a file's bytes as base64 (images whole, others a preview)"},
        {"browser_open", "Open a web page in Quarn's browser and read it"},
        {"browser_read", "Read the current page as text with numbered elements"},
        {"browser_click", "Click element [n]"},
        {"browser_type", "Type into element [n] (or pick a drop-down option)"},
        {"browser_screenshot", "A picture of the browser's viewport"},
        {"browser_close", "Close Quarn's browser"},
        {"screen_capture", "A picture of the device's screen"},
        {"job_output", "Status and recent output of a background command"},
        {"job_kill", "Stop a background command"},
    };
    json::Array out;
    out.reserve(std::size(kTools));
    for (const auto& [name, description] : kTools)
        out.emplace_back(json::Object{{"description", description}, {"name", name}});
    return out;
}

void set_browser_tool_handler(BrowserToolHandler handler) {
    std::lock_guard lock(g_browser_mutex);
    g_browser_handler = std::move(handler);
}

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

std::optional<std::string> opt_str_arg(const json::Value& args, std::string_view key) {
    const json::Value* v = args.get(key);
    if (!v || !v->is_string()) return std::nullopt;
    return v->as_string();
}

}  // namespace varnel::core
