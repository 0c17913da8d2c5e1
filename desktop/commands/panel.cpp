/*
 * Answers the side panel's requests. The folder and file commands mostly hand their strings to a
 * job on the blocking pool or to a coroutine in core and pass the result back. The shell has more
 * of its own here: run_panel_shell checks the folder, starts the child and feeds each chunk it
 * prints to a ShellOutput. When the child is done, finish turns the two collected streams into the
 * text of the answer.
 */
#include "desktop/commands/panel.hpp"

#include <boost/asio/this_coro.hpp>
#include <filesystem>

#include "core/base/runtime.hpp"
#include "core/platform/process.hpp"
#include "core/session/panel_files.hpp"
#include "core/session/project_folders.hpp"
#include "core/session/undo.hpp"
#include "core/session/worktree.hpp"
#include "core/tools/find/find.hpp"
#include "desktop/commands/commands.hpp"
#include "protocol/error.hpp"
#include "protocol/utf8.hpp"

namespace varnel::desktop::inline commands {

namespace asio = boost::asio;

void set_folders(std::vector<std::string> folders) { core::set_folders(folders); }

asio::awaitable<json::Value> list_dir(std::string root, std::string rel) {
    // The job owns both strings, so nothing it reads on the pool's thread lives in this
    // coroutine's frame.
    auto work = [root = std::move(root), rel = std::move(rel)] { return core::list_folder(root, rel); };
    co_return co_await core::run_blocking(std::move(work));
}

asio::awaitable<std::string> read_text(std::string root, std::string rel) {
    auto work = [root = std::move(root), rel = std::move(rel)] { return core::read_panel_text(root, rel); };
    co_return co_await core::run_blocking(std::move(work));
}

asio::awaitable<std::vector<std::string>> find_file(std::string root, std::string rel) {
    auto work = [root = std::move(root), rel = std::move(rel)] { return core::find_file_in_folder(root, rel); };
    co_return co_await core::run_blocking(std::move(work));
}

asio::awaitable<std::string> new_worktree(std::string root) {
    co_return co_await core::create_worktree(std::move(root), std::chrono::system_clock::now());
}

asio::awaitable<void> undo_change(std::string root, std::string rel, std::optional<std::string> old,
                                  std::string new_text, bool edit, bool all) {
    core::ChangeRecord change{std::move(old), std::move(new_text), edit, all};
    co_await core::undo_file_change(std::move(root), std::move(rel), std::move(change));
}

asio::awaitable<json::Value> run_shell(std::string root, std::string command) {
    co_return co_await run_panel_shell(std::move(root), std::move(command), kPanelShellDeadline);
}

// ---------------------------------------------------------------- the panel shell

namespace {

// Enough raw bytes that the last 30,000 decoded ones are exact: decoding
// from an arbitrary byte is back in step within three bytes, and decoding
// never shortens a text.
constexpr size_t kTailKeep = kPanelShellOutputLimit + 8;

bool ascii_space(unsigned char c) { return (c >= 0x09 && c <= 0x0D) || c == 0x20; }

}  // namespace

// Once more than 60,016 bytes are held, only the last 30,008 stay. That is still over the output
// limit, so finish can tell from the length alone that text was cut.
void ShellOutput::Tail::add(std::string_view chunk) {
    if (chunk.empty()) return;
    empty = false;
    kept.append(chunk);
    // Trimmed in steps of at least kTailKeep, so appending stays linear.
    if (kept.size() > 2 * kTailKeep) kept.erase(0, kept.size() - kTailKeep);
}

void ShellOutput::add_stdout(std::string_view chunk) { out_.add(chunk); }

// Besides storing the chunk, looks for the first character that is not white space. A sequence cut
// by the chunk's end waits in err_partial_: E2 80 is held, and a following 83 completes U+2003, a
// space, so there is still no text.
void ShellOutput::add_stderr(std::string_view chunk) {
    err_.add(chunk);
    if (err_has_text_) return;
    std::string buf = std::move(err_partial_);
    err_partial_.clear();
    buf.append(chunk);
    const auto* p = reinterpret_cast<const uint8_t*>(buf.data());
    size_t i = 0;
    while (i < buf.size()) {
        if (p[i] < 0x80) {
            if (!ascii_space(p[i])) {
                err_has_text_ = true;
                return;
            }
            ++i;
            continue;
        }
        // Zero stands for a cut-off sequence as well as a bad one; the scan below tells which.
        size_t len = protocol::utf8_sequence(p + i, buf.size() - i);
        if (len == 0) {
            size_t valid = 0;
            if (protocol::scan_utf8(p + i, buf.size() - i, valid) == protocol::Utf8Scan::Incomplete) {
                err_partial_.assign(buf, i);  // the rest may finish it
                return;
            }
            err_has_text_ = true;  // U+FFFD is no white space
            return;
        }
        size_t at = i;
        if (!protocol::is_unicode_space(protocol::decode_utf8(buf, at))) {
            err_has_text_ = true;
            return;
        }
        i += len;
    }
}

std::string ShellOutput::finish() const {
    std::string out = protocol::lossy_utf8(out_.kept);
    // An unfinished sequence at the very end decodes as U+FFFD.
    if (err_has_text_ || !err_partial_.empty()) {
        // The test for empty comes first because back() on an empty string is undefined. Output
        // "a" and error "b" give "a", a line feed, "b".
        if (!out_.empty && out.back() != '\n') out += '\n';
        protocol::append_lossy_utf8(out, err_.kept);
    }
    if (out.size() <= kPanelShellOutputLimit) return out;
    // The marker's four bytes come on top of the limit. When the cut lands inside a character, the
    // rest of that character is dropped too.
    size_t start = out.size() - kPanelShellOutputLimit;
    while (start < out.size() && (static_cast<uint8_t>(out[start]) & 0xC0) == 0x80) ++start;
    return "\xE2\x80\xA6\n" + out.substr(start);
}

asio::awaitable<json::Value> run_panel_shell(std::string root, std::string command,
                                             std::chrono::steady_clock::duration deadline) {
    auto check = [root = std::move(root)] { return core::check_project_folder(root); };
    std::filesystem::path folder = co_await core::run_blocking(std::move(check));

    core::SpawnOptions options;
    options.argv = {"/bin/sh", "-c", std::move(command)};
    options.cwd = folder;
    options.stdin_mode = core::Stdio::Null;
    core::ChildProcess child = core::ChildProcess::spawn(co_await asio::this_coro::executor, options);

    // The callbacks below refer to this object, so it has to stay in the frame until run_to_end
    // has finished.
    ShellOutput output;
    core::RunOptions run;
    run.timeout = deadline;
    run.on_stdout = [&output](std::string_view s) { output.add_stdout(s); };
    run.on_stderr = [&output](std::string_view s) { output.add_stderr(s); };
    core::RunOutcome outcome = co_await core::run_to_end(child, std::move(run));
    // A time-out discards what was collected, while a non-zero exit code is an ordinary answer
    // with its output.
    if (outcome.timed_out) throw Error("stopped after 2 minutes");

    json::Object answer;
    answer.set("code", outcome.code);
    answer.set("out", output.finish());
    co_return json::Value(std::move(answer));
}

// Arguments reach a handler by position, so the names must keep the order of its parameters: "new"
// fills new_text.
void add_panel_commands(CommandTable& table) {
    table.at_once("set_folders", {"folders"}, set_folders);
    table.task("list_dir", {"root", "rel"}, list_dir);
    table.task("read_text", {"root", "rel"}, read_text);
    table.task("find_file", {"root", "rel"}, find_file);
    table.task("new_worktree", {"root"}, new_worktree);
    table.task("undo_change", {"root", "rel", "old", "new", "edit", "all"}, undo_change);
    table.task("run_shell", {"root", "command"}, run_shell);
}

}  // namespace varnel::desktop::commands
