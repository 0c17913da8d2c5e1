/*
 * Runs a command for the agent and returns its exit code and output as JSON. exec_tool turns the
 * arguments into a program and a summary, asks for consent, applies the network rule, and then
 * either hands the command to the job table or waits for it under a time limit. Output streams
 * through two HeadTail buffers, which keep only its beginning and end. The order matters: nothing
 * is started before both consent and the network rule have let it through.
 */
#include "core/tools/exec.hpp"

#include <algorithm>
#include <atomic>
#include <charconv>
#include <chrono>
#include <cstdlib>
#include <mutex>

#include "core/base/settings.hpp"
#include "core/tools/consent_gate.hpp"
#include "core/tools/find/find.hpp"
#include "core/tools/jobs.hpp"
#include "core/platform/process.hpp"
#include "core/tools/tools.hpp"
#include "protocol/error.hpp"
#include "protocol/utf8.hpp"

namespace varnel::core::inline tools {

namespace asio = boost::asio;

// ---------------------------------------------------------------- network switches
bool commands_may_use_network() { return policy_network() && network_switch(); }

// ---------------------------------------------------------------- launching
std::vector<std::string> exec_string_args(const json::Value* args) {
    // Items that are not text are dropped without an error: ["-n", 5, "x"] gives "-n" and "x".
    std::vector<std::string> out;
    if (!args || !args->is_array()) return out;
    for (const auto& a : args->as_array())
        if (a.is_string()) out.push_back(a.as_string());
    return out;
}

Launch exec_launch(const json::Value& args) {
    // `command` wins when both forms are given. Bash starts without its profile and rc files, so
    // those cannot change what the text does.
    if (auto command = opt_str_arg(args, "command"))
        return Launch{{"bash", "--noprofile", "--norc", "-c", *command}, *command};
    std::string cmd = require_str_arg(args, "cmd");
    Launch l;
    l.argv.push_back(cmd);
    l.summary = cmd;
    for (auto& a : exec_string_args(args.get("args"))) {
        l.summary += ' ';
        // Added to the summary before the move below empties the string.
        l.summary += a;
        l.argv.push_back(std::move(a));
    }
    return l;
}

LaunchSpec sandbox_spec(const std::filesystem::path&, std::vector<std::string> argv) {
    return LaunchSpec{std::move(argv), false};
}

LaunchSpec apply_network_rule(const ToolCall& call, std::vector<std::string> argv) {
    const bool network = commands_may_use_network();
    if (call.access == ToolAccess::Full && network) return LaunchSpec{std::move(argv), false};
    LaunchSpec plan = sandbox_spec(call.root, std::move(argv));
    // sandbox_spec never reports a sandbox here, so the network switches alone decide: on, the
    // command runs with any access level; off, even full access ends in the error.
    if (plan.sandboxed || network) return plan;
    throw Error(
        "network is switched off for commands and this machine has no sandbox to enforce it, so commands are "
        "disabled; file tools still work");
}

bool is_secret_env_name(std::string_view name) {
    std::string up(name);
    for (char& c : up)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    if (up.starts_with("VARNEL_")) return true;
    // Matches anywhere in the name, so harmless ones go too: "Monkey_dir" contains KEY and is
    // withheld from commands.
    for (std::string_view word : {"KEY", "TOKEN", "SECRET", "PASSWORD", "PASSWD", "CREDENTIAL"})
        if (up.find(word) != std::string::npos) return true;
    return false;
}

std::map<std::string, std::string> command_environment() {
    Environment env = current_environment();
    // Only this copy is filtered; our own process keeps its variables.
    std::erase_if(env, [](const auto& kv) { return is_secret_env_name(kv.first); });
    return env;
}

// ---------------------------------------------------------------- limits
uint64_t exec_timeout_default() {
    const char* v = std::getenv("VARNEL_EXEC_TIMEOUT");
    if (!v) return 120;
    std::string_view s(v);
    // from_chars does not accept a plus sign, so it is taken off first.
    if (s.starts_with('+')) s.remove_prefix(1);
    if (s.empty() || s.front() < '0' || s.front() > '9') return 120;
    uint64_t n = 0;
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), n);
    // The whole text must be a number that fits: "+90" gives 90, while "90s" or a value too large
    // for 64 bits falls back to 120.
    if (ec != std::errc() || end != s.data() + s.size()) return 120;
    return n == 0 ? 1 : n;
}

uint64_t exec_timeout_seconds(std::optional<uint64_t> requested) {
    // Only a requested time is clamped: 5 becomes 10 and 7200 becomes 3600. The default from the
    // environment is used as it stands, even outside that range.
    if (requested) return std::clamp<uint64_t>(*requested, 10, 3600);
    return exec_timeout_default();
}

size_t output_limit(std::optional<uint64_t> given) {
    if (!given) return 16384;
    return static_cast<size_t>(std::clamp<uint64_t>(*given, 4000, 128000));
}

// ---------------------------------------------------------------- output
namespace {
CutText join_cut(std::string_view head, uint64_t omitted, std::string_view tail) {
    CutText c;
    c.truncated = true;
    // Each piece is repaired after cutting, so a character split by the cut shows as U+FFFD, and
    // `omitted` counts raw bytes of the output.
    protocol::append_lossy_utf8(c.text, head);
    c.text += "\n\u2026[";
    c.text += std::to_string(omitted);
    c.text += " bytes omitted]\u2026\n";
    protocol::append_lossy_utf8(c.text, tail);
    return c;
}
}  // namespace

CutText cut_head_tail(std::string_view bytes, size_t limit) {
    if (bytes.size() <= limit) return CutText{protocol::lossy_utf8(bytes), false};
    const size_t h = limit / 2;
    // An odd limit loses one byte to rounding: 12 bytes with limit 5 keep 2 at each end and report
    // 8 omitted.
    return join_cut(bytes.substr(0, h), bytes.size() - 2 * h, bytes.substr(bytes.size() - h));
}

void HeadTail::append(std::string_view chunk) {
    total_ += chunk.size();
    // The head keeps the full limit, not half, because output that turns out to fit must be
    // returned whole from here.
    if (head_.size() < limit_) head_.append(chunk.substr(0, limit_ - head_.size()));
    if (half_ == 0) return;
    if (chunk.size() >= half_) {
        // This chunk alone covers the tail, so everything held before is replaced.
        tail_.assign(chunk.substr(chunk.size() - half_));
    } else {
        tail_.append(chunk);
        // Trimmed only once it doubles, so each byte is copied a bounded number of times.
        if (tail_.size() > 2 * half_) tail_.erase(0, tail_.size() - half_);
    }
}

CutText HeadTail::finish() const {
    if (total_ <= limit_) return CutText{protocol::lossy_utf8(head_), false};
    std::string_view tail(tail_);
    // total_ is above limit_ here, so it is at least twice half_ and neither subtraction can wrap.
    // For limit 4,000 and 10,000 bytes, 2,000 are kept at each end and 6,000 reported omitted.
    return join_cut(std::string_view(head_).substr(0, half_), total_ - 2 * half_, tail.substr(tail.size() - half_));
}

// ---------------------------------------------------------------- the tool
boost::asio::awaitable<json::Value> exec_tool(const ToolCall& call) {
    Launch launch = exec_launch(call.arguments);
    co_await ask_consent(call.consent, "exec", launch.summary);
    // The switches are read after the owner answered, so a change made while the question was
    // waiting counts.
    LaunchSpec plan = apply_network_rule(call, std::move(launch.argv));

    SpawnOptions options;
    options.argv = std::move(plan.argv);
    options.cwd = call.root;
    options.env = command_environment();
    options.stdin_mode = Stdio::Null;
    // A background job returns from here, so neither the time limit nor `max_output` below applies
    // to it.
    if (bool_arg(call.arguments, "background"))
        co_return co_await start_background_job(std::move(options), std::move(launch.summary), plan.sandboxed);

    const uint64_t seconds = exec_timeout_seconds(call.timeout);
    // Applies to stdout and stderr separately, so an answer can hold up to twice this much output.
    const size_t limit = output_limit(u64_arg(call.arguments, "max_output"));
    auto ex = co_await asio::this_coro::executor;
    ChildProcess child = ChildProcess::spawn(ex, options);

    // Kept as head and tail while it streams: a command that prints without
    // end costs a bounded amount of memory, and the answer is the same.
    HeadTail out(limit), err(limit);
    RunOptions run;
    // Seconds beyond what a duration can hold wait as good as for ever.
    run.timeout = std::chrono::seconds(std::min<uint64_t>(seconds, uint64_t{1} << 32));
    // The callbacks refer to buffers in this coroutine's frame, which lives on until run_to_end
    // completes.
    run.on_stdout = [&out](std::string_view s) { out.append(s); };
    run.on_stderr = [&err](std::string_view s) { err.append(s); };
    RunOutcome outcome = co_await run_to_end(child, std::move(run));

    // After a time-out the output gathered so far is dropped and `code` is null, as there is no
    // exit code to report.
    if (outcome.timed_out) {
        co_return json::Object{{"code", nullptr},
                               {"error", "killed after " + std::to_string(seconds) +
                                             "s; run long jobs with background: true and check them with job_output"},
                               {"sandboxed", plan.sandboxed},
                               {"timed_out", true}};
    }
    CutText o = out.finish(), e = err.finish();
    json::Object result{{"code", static_cast<int64_t>(static_cast<int32_t>(outcome.code))},
                        {"sandboxed", plan.sandboxed},
                        {"stderr", std::move(e.text)},
                        {"stdout", std::move(o.text)}};
    // One flag covers both streams; the omission mark inside the text shows which was cut.
    if (o.truncated || e.truncated) result.set("truncated", true);
    co_return result;
}

}  // namespace varnel::core::tools
