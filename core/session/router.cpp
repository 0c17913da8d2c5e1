/*
 * Answers device requests by method name. A tool call first settles its root, then runs the
 * pre-tool hooks, the tool and the post-tool hooks; an MCP call takes the same path with the
 * device root. The tool's failure is held as a value between those steps, so the post-tool hooks
 * see it and can add text before it is thrown to the caller. A failure in settling the root or in
 * the pre-tool hooks ends the request before the tool starts.
 */
#include "core/session/router.hpp"

#include <atomic>
#include <boost/asio/this_coro.hpp>
#include <mutex>
#include <system_error>

#include "core/session/consent.hpp"
#include "core/session/project_folders.hpp"
#include "core/mcp/mcp.hpp"
#include "core/base/runtime.hpp"
#include "core/tools/tools.hpp"

namespace varnel::core::inline session {

namespace asio = boost::asio;
namespace fs = std::filesystem;

namespace {
// Purely a comparison of text: links are not followed, which is why writes_hook_settings makes a
// second comparison on canonical paths.
bool same_path(const fs::path& a, const fs::path& b) {
    // Compared component by component, so "/a/b/" and "/a/b" are one file.
    return a.lexically_normal().lexically_relative(b.lexically_normal()) == ".";
}
}  // namespace

// ---------------------------------------------------------------- merging

ToolResult merge_hook_output(std::optional<std::string> hook, ToolResult result) {
    // A failure stays a failure, with the hook's text on a new line after its message. An object
    // result gains a "hook" member; a result such as 3 cannot hold one, so it becomes an object
    // with "hook" and "result" set to 3.
    if (!hook) return result;
    if (auto* failure = std::get_if<Error>(&result)) return Error(failure->message() + "\n[hook] " + *hook);
    json::Value& value = std::get<json::Value>(result);
    if (auto* obj = value.if_object()) {
        obj->set("hook", std::move(*hook));
        return result;
    }
    json::Object wrapped;
    wrapped.set("hook", std::move(*hook));
    wrapped.set("result", std::move(value));
    return json::Value(std::move(wrapped));
}

// ---------------------------------------------------------------- hook settings writes

bool writes_hook_settings(const ResolvedCall& call, const fs::path& root) {
    // route_tool_call dereferences the path without a check once this function has returned true,
    // so a call without a path must keep giving false.
    if (!call.writes || !call.path || call.path->empty()) return false;
    if (call.name == "bytes_put") {
        // A transfer is asked about where it starts and where it puts the file in place.
        const json::Value* offset = call.arguments.get("offset");
        const json::Value* last = call.arguments.get("last");
        // A missing offset, or one that is not an unsigned integer, counts as the start. A piece
        // at offset 4096 is therefore passed over unless "last" is true.
        bool first = !offset || !offset->is_uint() || offset->as_uint() == 0;
        bool final = last && last->is_bool() && last->as_bool();
        if (!first && !final) return false;
    }
    fs::path target = fs::path(*call.path);
    if (target.is_relative()) target = root / target;
    const fs::path dir = root / ".claude";
    for (const char* name : {"settings.json", "settings.local.json"}) {
        fs::path settings = dir / name;
        if (same_path(target, settings)) return true;
        // Links and ".." steps may reach the same file by another name.
        std::error_code e1, e2;
        // weakly_canonical resolves the part of a path that exists and keeps the rest, so a
        // settings file that is yet to be created can still be matched.
        fs::path a = fs::weakly_canonical(target, e1), b = fs::weakly_canonical(settings, e2);
        if (!e1 && !e2 && same_path(a, b)) return true;
    }
    return false;
}

// ---------------------------------------------------------------- routing

namespace {

const std::string* text_param(const json::Value& params, std::string_view key) noexcept {
    const json::Value* v = params.get(key);
    return v ? v->if_string() : nullptr;
}

// A tool's outcome, kept whether it succeeded or failed. A dropped request is
// not an outcome: its cancellation passes through.
template <class Make>
asio::awaitable<ToolResult> outcome_of(Make make) {
    // C++ allows no co_await inside a catch handler, so the exception is saved here and the
    // cancellation state is asked for after the handler ends.
    std::exception_ptr other;
    std::string text;
    try {
        co_return ToolResult(co_await make());
    } catch (const Error& e) {
        co_return ToolResult(e);
    } catch (const std::exception& e) {
        other = std::current_exception();
        text = e.what();
    }
    auto cs = co_await asio::this_coro::cancellation_state;
    // Rethrowing for a cancelled request skips the post-tool hooks. Without cancellation, the same
    // exception becomes an ordinary failure that the hooks get to see.
    if (cs.cancelled() != asio::cancellation_type::none) std::rethrow_exception(other);
    co_return ToolResult(Error(text));
}

// The reverse of outcome_of: a kept failure is thrown again, now that the hooks have run.
json::Value give(ToolResult result) {
    if (auto* failure = std::get_if<Error>(&result)) throw std::move(*failure);
    return std::move(std::get<json::Value>(result));
}

// Both borrowed arguments must outlive the awaitable; route_rpc holds them in its own frame while
// it waits. With name "files" and tool "read" the hooks see "mcp__files__read", and without a tool
// "mcp__files__".
asio::awaitable<json::Value> mcp_call(const DeviceContext& ctx, const json::Value& params) {
    const std::string* name_p = text_param(params, "name");
    if (!name_p) throw Error("mcp/call: missing name");
    std::string name = *name_p;
    std::optional<std::string> tool;
    if (const std::string* t = text_param(params, "tool")) tool = *t;
    const json::Value* args = params.get("arguments");
    // The hooks know an MCP tool by this name.
    const ResolvedCall call = resolve_call("mcp__" + name + "__" + tool.value_or(""), args ? *args : json::Value());
    const fs::path& root = ctx.device_root;

    co_await pre_tool_hooks(root, call);
    ToolResult result = co_await outcome_of([&]() { return call_mcp_tool(name, tool, call.arguments); });
    auto hook = co_await post_tool_hooks(root, call, result);
    co_return give(merge_hook_output(std::move(hook), std::move(result)));
}

}  // namespace

asio::awaitable<json::Value> route_tool_call(DeviceContext ctx, const ResolvedCall& call) {
    fs::path root = ctx.device_root;
    if (!call.root.empty()) {
        // Named, not a temporary: GCC 12 destroys temporaries of a co_await
        // expression twice.
        auto check = [folder = call.root] { return check_project_folder(folder); };
        // From here on `root` is the canonical folder. A folder that is not in the list throws
        // here, before any hook has run.
        root = co_await run_blocking(std::move(check));
    }

    co_await pre_tool_hooks(root, call);

    // The consent question is asked inside outcome_of, so an Error thrown from it is treated like
    // a failed tool and still reaches the post-tool hooks.
    ToolResult result = co_await outcome_of([&]() -> asio::awaitable<json::Value> {
        // Only writers can touch the settings; the others skip the trip to the pool.
        bool settings = false;
        // Capturing by reference works because this coroutine waits for the pool, which keeps
        // `call` and `root` alive meanwhile.
        if (call.writes) settings = co_await run_blocking([&] { return writes_hook_settings(call, root); });
        if (settings) {
            std::string summary = call.name + " " + *call.path + " (this changes the commands that project hooks run)";
            std::string kind = "exec";
            co_await ask_consent(ctx.consent, std::move(kind), std::move(summary));
        }
        ToolCall tool{call.name, call.arguments, call.access, call.timeout, root, ctx.consent};
        co_return co_await run_device_tool(std::move(tool));
    });

    auto hook = co_await post_tool_hooks(root, call, result);
    co_return give(merge_hook_output(std::move(hook), std::move(result)));
}

asio::awaitable<json::Value> route_rpc(DeviceContext ctx, std::string method, json::Value params) {
    if (method == "initialize") {
        json::Object o;
        o.set("name", "varnel-device");
        o.set("os", "linux");
        o.set("root", ctx.device_root.string());
        o.set("version", 1);
        co_return json::Value(std::move(o));
    }
    if (method == "tools/list") {
        json::Object o;
        o.set("tools", tool_catalogue());
        co_return json::Value(std::move(o));
    }
    if (method == "tools/call") {
        // The call lives in this frame, which stays suspended until route_tool_call finishes, as
        // that function's borrowed argument requires. Its arguments have been moved out, so
        // `params` must not be read for them afterwards.
        std::optional<ResolvedCall> call = read_tool_call(params);
        if (!call) throw Error("tools/call: missing name");
        co_return co_await route_tool_call(std::move(ctx), *call);
    }
    if (method == "mcp/list") co_return co_await exposed_mcp_tools();
    if (method == "mcp/call") co_return co_await mcp_call(ctx, params);
    // "cancel" is not handled here because the serving loop acts on it before a request is routed.
    throw Error("unknown method: " + method);
}

}  // namespace varnel::core::session
