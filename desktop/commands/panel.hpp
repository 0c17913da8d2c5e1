#pragma once
// The side panel's commands: the project folder list, the file tree, the file
// view and the search, worktrees, undo of an agent's change, and the panel
// shell (a command the owner types after "!").
//
// Threads: `set_folders` answers at once on the main thread. The others are
// task commands on the runtime; their file work goes to the blocking pool and
// the shell's child is waited for without holding a thread. Each call is on
// its own; nothing here keeps state between calls.
#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "protocol/json.hpp"

namespace varnel::desktop::inline commands {

void set_folders(std::vector<std::string> folders);
boost::asio::awaitable<json::Value> list_dir(std::string root, std::string rel);
boost::asio::awaitable<std::string> read_text(std::string root, std::string rel);
boost::asio::awaitable<std::vector<std::string>> find_file(std::string root, std::string rel);
boost::asio::awaitable<std::string> new_worktree(std::string root);
boost::asio::awaitable<void> undo_change(std::string root, std::string rel, std::optional<std::string> old,
                                         std::string new_text, bool edit, bool all);
// Answers {code, out}; see run_panel_shell.
boost::asio::awaitable<json::Value> run_shell(std::string root, std::string command);

// ---- the panel shell

// A command the owner typed runs at most this long.
inline constexpr std::chrono::seconds kPanelShellDeadline{120};
// `out` keeps at most this many bytes, from the end.
inline constexpr size_t kPanelShellOutputLimit = 30000;

// Runs `command` with `sh -c` in the project folder `root`, with our
// environment and standard input on /dev/null. Answers {code, out}: the exit
// code (128 + signal for a killed child) and the output as ShellOutput makes
// it. Past `deadline` (which also covers a descendant that holds the output
// open) the command's whole process group is killed and the answer is the
// error "stopped after 2 minutes". Throws the folder check's texts, or the
// system's text when the shell cannot be started.
boost::asio::awaitable<json::Value> run_panel_shell(std::string root, std::string command,
                                                    std::chrono::steady_clock::duration deadline);

// The shell's `out`, built while the output streams in: standard output (bad
// UTF-8 as U+FFFD), then — when standard error holds more than Unicode white
// space — a line feed if needed and standard error. Past 30,000 bytes only
// the end is kept, from the next character boundary, after "…\n". Memory
// stays bounded (about 120 KB) however much the command writes, and the
// answer is the same as if everything had been kept.
class ShellOutput {
public:
    void add_stdout(std::string_view chunk);
    void add_stderr(std::string_view chunk);
    std::string finish() const;

private:
    // The end of one stream, raw. A little more than the limit is kept, so
    // that decoding from the start of what is kept is back in step with the
    // whole stream long before the last 30,000 bytes.
    struct Tail {
        std::string kept;
        bool empty = true;
        void add(std::string_view chunk);
    };
    Tail out_, err_;
    bool err_has_text_ = false;
    std::string err_partial_;  // an unfinished UTF-8 sequence at the end of standard error so far
};

}  // namespace varnel::desktop::commands
