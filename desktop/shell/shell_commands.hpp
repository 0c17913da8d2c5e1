#pragma once
// The shell's built-in commands that it serves, on the main thread: the
// application queries, the event group, the path helpers, the window's
// queries and its maximise toggle, the web view's list, position, size and
// inspector toggle, images and menus held by number (resources.hpp), and
// their release. The tray group, the application's listener registration,
// the menu commands of other desktops (the application's window and help
// menus) and the mobile-only window queries are granted but not served:
// they answer "Command {} not found".
//
// Threads: main thread only (GTK).
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "desktop/commands/dispatch.hpp"
#include "desktop/shell/context.hpp"
#include "protocol/json.hpp"

namespace varnel::desktop::shell {

class PageChannel;
class ShellResources;

struct ShellCommandHost {
    const ShellContext* context = nullptr;
    std::function<GtkWindow*()> window;      // null once the window is gone
    std::function<WebKitWebView*()> view;
    PageChannel* channel = nullptr;
    ShellResources* resources = nullptr;
};

// The outcome of a built-in command, or none when it is not served.
std::optional<CommandOutcome> serve_shell_command(const ShellCommandHost& host, std::string_view name,
                                                  const json::Value& args);

// POSIX path helpers, as the path group answers them.
namespace paths {
std::string normalize(std::string_view path);
std::string join(const std::vector<std::string>& parts);
std::string resolve(const std::vector<std::string>& parts, std::string_view cwd);
std::string dirname(std::string_view path);
std::string basename(std::string_view path, std::string_view ext = {});
std::string extname(std::string_view path);
}  // namespace paths

}  // namespace varnel::desktop::shell
