/*
 * Turns the params of a tool call into one ResolvedCall. take_tool_call picks out "tools/call"
 * requests, read_tool_call moves the arguments out of the params, and resolve_call derives the
 * command text, path and write flag from them. Access, time-out and root come from the params
 * beside the arguments, so a call built by resolve_call alone keeps their defaults.
 */
#include "core/session/resolved_call.hpp"

#include "core/base/settings.hpp"
#include "core/tools/tools.hpp"

namespace varnel::core::inline session {

namespace {

// The pointer leads into `v`, so it must be used or copied before `v` is moved or changed.
const std::string* text_member(const json::Value& v, std::string_view key) noexcept {
    const json::Value* m = v.get(key);
    return m ? m->if_string() : nullptr;
}

// For example, "cmd" as "ls" with "args" of "-l", 5 and "/tmp" gives "ls -l /tmp": items that are
// not text are skipped. A text "command" wins outright, and "args" is then ignored.
std::string command_text(const json::Value& args) {
    if (const std::string* command = text_member(args, "command")) return *command;
    const std::string* cmd = text_member(args, "cmd");
    std::string text = cmd ? *cmd : std::string();
    if (const json::Value* list = args.get("args"); list && list->is_array()) {
        for (const auto& item : list->as_array()) {
            if (const std::string* word = item.if_string()) {
                text += ' ';
                text += *word;
            }
        }
    }
    return text;
}

}  // namespace

ResolvedCall resolve_call(std::string name, json::Value arguments) {
    ResolvedCall call;
    // The name and arguments are read first and moved into the call last; moving them earlier
    // would leave these lookups empty values.
    call.writes = tool_writes(name);
    if (name == "exec") call.command = command_text(arguments);
    if (const std::string* path = text_member(arguments, "path")) call.path = *path;
    call.name = std::move(name);
    call.arguments = std::move(arguments);
    return call;
}

std::optional<ResolvedCall> read_tool_call(json::Value& params) {
    const std::string* name = text_member(params, "name");
    if (!name) return std::nullopt;
    std::string tool = *name;
    json::Value arguments;
    if (json::Value* a = params.as_object().find("arguments")) arguments = std::move(*a);
    ResolvedCall call = resolve_call(std::move(tool), std::move(arguments));
    // The switch is read once, here, so changing it later does not alter the access of a call
    // already read.
    call.access = effective_access(parse_access(text_member(params, "access")));
    call.timeout = parse_timeout(params.get("timeout"));
    if (const std::string* root = text_member(params, "root")) call.root = *root;
    return call;
}

std::optional<ResolvedCall> take_tool_call(protocol::RpcRequest& request) {
    if (request.method != "tools/call") return std::nullopt;
    return read_tool_call(request.params);
}

// The match is exact: "Full" or " read" gives Root, as a missing text does.
ToolAccess parse_access(const std::string* text) noexcept {
    if (!text) return ToolAccess::Root;
    if (*text == "full") return ToolAccess::Full;
    if (*text == "read") return ToolAccess::Read;
    return ToolAccess::Root;
}

ToolAccess effective_access(ToolAccess access) noexcept {
    if (access == ToolAccess::Full && writes_in_folder_flag()) return ToolAccess::Read;
    return access;
}

std::optional<uint64_t> parse_timeout(const json::Value* value) noexcept {
    // So -1, 2.5 and the text "30" all give no time-out.
    if (value && value->is_uint()) return value->as_uint();
    return std::nullopt;
}

}  // namespace varnel::core::session
