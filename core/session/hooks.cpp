/*
 * Runs a project's own hook commands before and after a tool call. The call is first translated
 * into a HookView, whose tool name selects entries from the project's settings files; each
 * matching command then runs under bash with a JSON description of the call on its stdin.
 * hook_decision reads the exit code and output into a verdict, where none means no objection.
 * Before a call the first verdict stops it by throwing; after a call the verdicts are collected as
 * text. A hook that cannot start, fails or times out is logged and does not stop the call.
 */
#include "core/session/hooks.hpp"

#include <fcntl.h>
#include <re2/re2.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <boost/asio/this_coro.hpp>
#include <cstdio>

#include "core/base/settings.hpp"
#include "core/tools/exec.hpp"
#include "core/tools/find/glob.hpp"
#include "core/platform/files.hpp"
#include "core/platform/process.hpp"
#include "core/tools/textfile.hpp"
#include "core/base/runtime.hpp"
#include "protocol/utf8.hpp"

namespace varnel::core::inline session {

namespace asio = boost::asio;
namespace fs = std::filesystem;

namespace {


// Counted in bytes, before the ellipsis is added.
constexpr size_t kHookTextLimit = 4000;
// A decision is a small JSON text; far more than any hook prints on purpose.
constexpr size_t kHookOutputLimit = 1 << 20;
constexpr std::string_view kEllipsis = "\xE2\x80\xA6";  // U+2026

// A settings file's text, or none when it is missing, unreadable or not a
// regular file (a FIFO named like one must not hang the call).
std::optional<std::string> read_small_file(const fs::path& p) {
    try {
        return read_regular_file(p);
    } catch (const Error&) {
        return std::nullopt;
    }
}

// Null both for a missing key and for a value that is not an object, so settings of an unexpected
// shape need no separate checks.
const json::Value* member(const json::Value& v, std::string_view key) noexcept {
    const auto* o = v.if_object();
    return o ? o->find(key) : nullptr;
}

const std::string* string_member(const json::Value& v, std::string_view key) noexcept {
    const auto* m = member(v, key);
    return m ? m->if_string() : nullptr;
}

// A missing argument becomes JSON null, so the hook still sees the key.
json::Value copy_or_null(const json::Value& v, std::string_view key) {
    const auto* m = member(v, key);
    return m ? *m : json::Value();
}

bool matcher_applies(std::string_view matcher, std::string_view name) {
    std::string_view m = protocol::trim_unicode_space(matcher);
    if (m.empty() || m == "*") return true;
    RE2::Options opts;
    opts.set_log_errors(false);
    // The group makes the anchors cover the whole alternation: "Edit|Write" matches exactly those
    // two names. Without it, "^Edit|Write$" would also match "Editor".
    RE2 re("^(?:" + std::string(m) + ")$", opts);
    // A matcher that RE2 cannot compile is compared as a plain name instead.
    if (!re.ok()) return m == name;
    return RE2::PartialMatch(name, re);
}

// In seconds, kept within 1 to 600: 0 gives 1 and 9999 gives 600. A missing value, or one not held
// as an unsigned integer, gives 60.
uint64_t entry_timeout(const json::Value* t) noexcept {
    if (!t || !t->is_uint()) return 60;
    uint64_t v = t->as_uint();
    return v == 0 ? 1 : v > 600 ? 600 : v;
}

void diagnostic(const std::string& line) {
    // The newline is joined on first so that the line goes out in a single write and lines from
    // other threads do not split it.
    std::string l = line + "\n";
    std::fwrite(l.data(), 1, l.size(), stderr);
    std::fflush(stderr);
}

std::string exit_code_text(int code) {
    auto u = static_cast<uint32_t>(code);
    // Codes with the top bit set are shown in hex: -1 reads "exit code: 0xffffffff", while 3 reads
    // "exit code: 3".
    if (u & 0x80000000u) {
        char buf[16];
        std::snprintf(buf, sizeof buf, "0x%x", u);
        return std::string("exit code: ") + buf;
    }
    return "exit code: " + std::to_string(code);
}

// The call's path as a hook reads it: absolute, or under the tool root (the
// root itself, with a final "/", when the call names none).
std::string hook_file_path(const ResolvedCall& call, const fs::path& root) {
    if (call.path && call.path->starts_with('/')) return *call.path;
    // Joined as text only, so a ".." in the path stays as it was given.
    return (root / call.path.value_or(std::string())).string();
}

// Rethrows when the request itself was dropped, so a cancellation is never
// mistaken for a tool failure or a hook's fault.
asio::awaitable<bool> cancelled() {
    auto cs = co_await asio::this_coro::cancellation_state;
    co_return cs.cancelled() != asio::cancellation_type::none;
}

}  // namespace

// The largest cut of at most `limit` bytes that does not split a character. s[n] is the first byte
// left out; while it is a continuation byte the cut moves back. For "a€" (4 bytes) and a limit of
// 3, it steps from 3 to 1 and keeps just "a".
size_t utf8_floor(std::string_view s, size_t limit) noexcept {
    if (limit >= s.size()) return s.size();
    size_t n = limit;
    while (n > 0 && (static_cast<unsigned char>(s[n]) & 0xC0) == 0x80) --n;
    return n;
}

std::string cut_hook_text(std::string_view text) {
    std::string_view t = protocol::trim_unicode_space(text);
    if (t.size() <= kHookTextLimit) return std::string(t);
    // The result can reach 4,003 bytes: up to 4,000 of text and three for the ellipsis.
    std::string out(t.substr(0, utf8_floor(t, kHookTextLimit)));
    out += kEllipsis;
    return out;
}

// Collects entries in the order they will run: settings.json first, then settings.local.json. The
// second file adds to the first and replaces nothing, so a command listed in both runs twice. A
// file that cannot be read or parsed is skipped without affecting the other.
std::vector<HookEntry> find_hooks(const fs::path& root, std::string_view event, std::string_view hook_tool_name) {
    std::vector<HookEntry> found;
    for (const char* file : {"settings.json", "settings.local.json"}) {
        auto text = read_small_file(root / ".claude" / file);
        if (!text || !protocol::is_valid_utf8(*text)) continue;
        json::Value doc;
        try {
            doc = json::parse(*text);
        } catch (const std::exception&) {
            continue;
        }
        const json::Value* hooks = member(doc, "hooks");
        const json::Value* groups = hooks ? member(*hooks, event) : nullptr;
        if (!groups || !groups->is_array()) continue;
        for (const auto& group : groups->as_array()) {
            const std::string* m = string_member(group, "matcher");
            // A group with no matcher, or one that is not a string, applies to every tool.
            if (!matcher_applies(m ? *m : std::string_view(), hook_tool_name)) continue;
            const json::Value* entries = member(group, "hooks");
            if (!entries || !entries->is_array()) continue;
            for (const auto& e : entries->as_array()) {
                const json::Value* type = member(e, "type");
                // Only a string other than "command" rules an entry out; a missing type counts as
                // a command.
                if (type && type->is_string() && type->as_string() != "command") continue;
                const std::string* cmd = string_member(e, "command");
                if (!cmd || protocol::trim_unicode_space(*cmd).empty()) continue;
                found.push_back({*cmd, entry_timeout(member(e, "timeout"))});
            }
        }
    }
    return found;
}

// Gives the call the tool and argument names that hooks are written against, such as "Bash" for
// exec and old_string for old_text. The returned name is also what matchers are tested on, so a
// matcher for "exec" does not select an exec call.
HookView hook_tool_view(const ResolvedCall& call, const fs::path& root) {
    const std::string_view tool = call.name;
    const json::Value& args = call.arguments;
    json::Object in;
    if (tool == "exec") {
        const json::Value* bg = member(args, "background");
        in.set("command", call.command);
        // Anything but a JSON boolean counts as false, so the hook always gets a boolean here.
        in.set("run_in_background", bg && bg->is_bool() ? bg->as_bool() : false);
        return {"Bash", json::Value(std::move(in))};
    }
    if (tool == "fs_read") {
        in.set("file_path", hook_file_path(call, root));
        in.set("limit", copy_or_null(args, "limit"));
        in.set("offset", copy_or_null(args, "offset"));
        return {"Read", json::Value(std::move(in))};
    }
    if (tool == "fs_edit") {
        const json::Value* all = member(args, "replace_all");
        in.set("file_path", hook_file_path(call, root));
        in.set("new_string", copy_or_null(args, "new_text"));
        in.set("old_string", copy_or_null(args, "old_text"));
        in.set("replace_all", all && all->is_bool() ? all->as_bool() : false);
        return {"Edit", json::Value(std::move(in))};
    }
    if (tool == "fs_write") {
        in.set("content", copy_or_null(args, "text"));
        in.set("file_path", hook_file_path(call, root));
        return {"Write", json::Value(std::move(in))};
    }
    if (tool == "fs_list") {
        in.set("path", hook_file_path(call, root));
        return {"LS", json::Value(std::move(in))};
    }
    if (tool == "fs_search") {
        in.set("path", hook_file_path(call, root));
        in.set("pattern", copy_or_null(args, "pattern"));
        return {"Grep", json::Value(std::move(in))};
    }
    // Other tools keep their own name and arguments.
    return {call.name, args};
}

json::Value hook_input_json(std::string_view event, const HookView& view, const fs::path& root) {
    json::Object doc;
    doc.set("cwd", root.string());
    doc.set("hook_event_name", std::string(event));
    doc.set("session_id", "");
    doc.set("tool_input", view.tool_input);
    doc.set("tool_name", view.tool_name);
    doc.set("transcript_path", "");
    return json::Value(std::move(doc));
}

// Exit code 2 is a verdict whatever was printed, even if its text comes out empty. Exit code 0 is
// a verdict only when stdout holds JSON that asks to stop. Any other code, or none, gives no
// verdict.
std::optional<std::string> hook_decision(std::optional<int> code, std::string_view out, std::string_view err) {
    if (!code) return std::nullopt;
    if (*code == 2) return cut_hook_text(protocol::trim_unicode_space(err).empty() ? out : err);
    if (*code != 0) return std::nullopt;
    json::Value v;
    try {
        v = json::parse(protocol::trim_unicode_space(out));
    } catch (const std::exception&) {
        return std::nullopt;
    }
    const json::Value* specific = member(v, "hookSpecificOutput");
    std::string reason;
    // "reason" wins over "permissionDecisionReason" by being present, even when it is empty.
    if (const std::string* r = string_member(v, "reason"))
        reason = *r;
    else if (const std::string* r2 = specific ? string_member(*specific, "permissionDecisionReason") : nullptr)
        reason = *r2;
    const std::string* decision = string_member(v, "decision");
    const std::string* permission = specific ? string_member(*specific, "permissionDecision") : nullptr;
    const json::Value* cont = member(v, "continue");
    // Any one of the three is enough. "continue" must be the boolean false; the string "false"
    // does not stop anything.
    bool stop = (decision && *decision == "block") || (permission && *permission == "deny") ||
                (cont && cont->is_bool() && !cont->as_bool());
    if (!stop) return std::nullopt;
    const std::string* stop_reason = string_member(v, "stopReason");
    // A non-empty stopReason comes before the reason: {"continue":false,"stopReason":"tests
    // red","reason":"x"} gives "tests red".
    std::string text = stop_reason && !stop_reason->empty() ? *stop_reason : reason;
    if (text.empty()) text = "blocked by a hook";
    return cut_hook_text(text);
}

// The root and entry are copied into the coroutine frame, but `input` is a reference and must
// outlive the run.
asio::awaitable<std::optional<std::string>> run_hook(fs::path root, HookEntry entry, const json::Value& input) {
    auto ex = co_await asio::this_coro::executor;
    SpawnOptions so;
    // Keeps bash from reading the user's startup files, whose output or settings could change the
    // hook's result.
    so.argv = {"bash", "--noprofile", "--norc", "-c", entry.command};
    so.cwd = root;
    so.env = current_environment();
    (*so.env)["CLAUDE_PROJECT_DIR"] = root.string();
    const json::Value* ti = member(input, "tool_input");
    // Present for the file tools whose view has "file_path"; the list and search views use "path"
    // and so set no CLAUDE_FILE.
    if (const std::string* file = ti ? string_member(*ti, "file_path") : nullptr)
        (*so.env)["CLAUDE_FILE"] = *file;
    else
        so.env->erase("CLAUDE_FILE");  // a value of ours must not pass for this call's file
    so.stdin_mode = Stdio::Pipe;

    std::optional<ChildProcess> child;
    try {
        child.emplace(ChildProcess::spawn(ex, so));
    } catch (const std::exception& e) {
        diagnostic("hook: could not start " + entry.command + ": " + e.what());
        co_return std::nullopt;
    }

    RunOutcome run;
    // The exception is carried out of the handler because co_await is not allowed inside a catch
    // block, and the cancellation check below needs one.
    std::exception_ptr failed;
    std::string failure;
    // A named value: GCC 12 destroys aggregate temporaries of a co_await twice.
    RunOptions options{.input = json::to_string(input), .timeout = std::chrono::seconds(entry.timeout)};
    // Kept as head and tail while it streams, as a command's output is: a hook
    // that prints without end costs bounded memory until its time-out.
    HeadTail out_kept(kHookOutputLimit), err_kept(kHookOutputLimit);
    options.on_stdout = [&out_kept](std::string_view s) { out_kept.append(s); };
    options.on_stderr = [&err_kept](std::string_view s) { err_kept.append(s); };
    try {
        run = co_await run_to_end(*child, std::move(options));
    } catch (const std::exception& e) {
        failed = std::current_exception();
        failure = e.what();
    }
    if (failed) {
        // A dropped request must end the whole call, so its exception goes on; any other failure
        // is only the hook's and is logged.
        if (co_await cancelled()) std::rethrow_exception(failed);
        diagnostic("hook: " + entry.command + ": " + failure);
        co_return std::nullopt;
    }
    if (run.timed_out) {
        diagnostic("hook: " + entry.command + " took over " + std::to_string(entry.timeout) + " s and was stopped");
        co_return std::nullopt;
    }
    std::string out = out_kept.finish().text, err = err_kept.finish().text;
    auto verdict = hook_decision(run.code, out, err);
    // Exit code 0 without a verdict is the normal quiet case; only other codes are logged.
    if (!verdict && run.code != 0)
        diagnostic("hook: " + entry.command + " failed (" + exit_code_text(run.code) + "): " + cut_hook_text(err));
    co_return verdict;
}

// `call` is held by reference across the waits and must outlive them. Hooks run one after another,
// and the first verdict throws, so the later ones do not run.
asio::awaitable<void> pre_tool_hooks(fs::path root, const ResolvedCall& call) {
    if (!hooks_enabled()) co_return;
    HookView view = hook_tool_view(call, root);
    // Reading the settings files blocks, so it is kept off the runtime's threads.
    auto entries = co_await run_blocking([&] { return find_hooks(root, "PreToolUse", view.tool_name); });
    if (entries.empty()) co_return;
    json::Value input = hook_input_json("PreToolUse", view, root);
    for (auto& e : entries) {
        if (auto verdict = co_await run_hook(root, e, input))
            throw Error("a PreToolUse hook of this project stopped this call: " + *verdict);
    }
}

// The tool has already finished, so a verdict here cannot stop it. Every matching hook runs, and
// their texts are joined with newlines in running order; none is returned when no hook objected.
asio::awaitable<std::optional<std::string>> post_tool_hooks(fs::path root, const ResolvedCall& call,
                                                            const ToolResult& outcome) {
    if (!hooks_enabled()) co_return std::nullopt;
    HookView view = hook_tool_view(call, root);
    auto entries = co_await run_blocking([&] { return find_hooks(root, "PostToolUse", view.tool_name); });
    if (entries.empty()) co_return std::nullopt;
    json::Value input = hook_input_json("PostToolUse", view, root);
    // A hook sees the tool's result as it is, or {"error": message} when the tool failed.
    if (const auto* v = std::get_if<json::Value>(&outcome)) {
        input.as_object().set("tool_response", *v);
    } else {
        json::Object failure;
        failure.set("error", std::get<Error>(outcome).message());
        input.as_object().set("tool_response", json::Value(std::move(failure)));
    }
    std::optional<std::string> joined;
    for (auto& e : entries) {
        if (auto verdict = co_await run_hook(root, e, input)) {
            if (joined)
                *joined += "\n" + *verdict;
            else
                joined = std::move(*verdict);
        }
    }
    co_return joined;
}

}  // namespace varnel::core::session
