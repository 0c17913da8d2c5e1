#pragma once
// Which of the page's calls the window runs. The page calls two kinds of
// command by name: the desktop application's own (the command table) and the
// window shell's built-in ones, named "shell.<group>.<command>". The shell's
// commands run only when the grant table below gives them to the calling
// window and kind of page; the application's commands need no grant from our
// own page and have none from any other page.
//
// Threads: the table is constant; `check_page_call` may run on any thread.
#include <span>
#include <string>
#include <string_view>

namespace varnel::desktop::shell {

// Every built-in command's name starts with this.
inline constexpr std::string_view kShellCommandPrefix = "shell.";

// The granted built-in commands, in byte order of their names: each is
// granted to the window "main" while it shows our own page, and to nothing
// else. Nothing of the dialog group is granted.
std::span<const std::string_view> granted_shell_commands();

// Whether `address` is our own page: the asset origin alone, or followed by
// "/", "?" or "#".
bool is_local_page(std::string_view address);

struct CallVerdict {
    enum class Route { Refused, Shell, Application };
    Route route = Route::Refused;
    std::string error;  // when refused: "Command {} not allowed by ACL"
};

// The check for one call, in this order: the page's origin (local only for
// our own page's address); the denied table (empty); the allowed table for
// the calling window's label; the application's commands, which skip the
// table from the local page only; and the refusal. A call routed to Shell or
// Application that no handler knows then fails "Command {} not found".
CallVerdict check_page_call(std::string_view command, std::string_view window_label, std::string_view page_address);

}  // namespace varnel::desktop::shell
