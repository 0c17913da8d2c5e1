/*
 * Decides whether one page call may run, and whether the shell or the application serves it.
 * `check_page_call` reduces the page's address to local or not, tells shell commands from the rest
 * by their prefix, and looks the shell ones up in the sorted grant array. No state is kept between
 * calls, so the verdict depends on the three arguments and the constants alone. A new grant goes
 * in at its byte-order place and the array size grows with it: too large a size would leave empty
 * names at the end and break the order the search needs.
 */
#include "desktop/shell/permissions.hpp"

#include <algorithm>
#include <array>

#include "desktop/shell/assets.hpp"
#include "desktop/shell/context.hpp"

namespace varnel::desktop::shell {

namespace {

// Sorted by byte order (std::binary_search relies on it; the test checks it).
constexpr std::array<std::string_view, 92> kGranted = {
    "shell.app.bundle_type",
    "shell.app.identifier",
    "shell.app.name",
    "shell.app.register_listener",
    "shell.app.remove_listener",
    "shell.app.shell_version",
    "shell.app.supports_multiple_windows",
    "shell.app.version",
    "shell.event.emit",
    "shell.event.emit_to",
    "shell.event.listen",
    "shell.event.unlisten",
    "shell.image.from_bytes",
    "shell.image.from_path",
    "shell.image.new",
    "shell.image.rgba",
    "shell.image.size",
    "shell.menu.append",
    "shell.menu.create_default",
    "shell.menu.get",
    "shell.menu.insert",
    "shell.menu.is_checked",
    "shell.menu.is_enabled",
    "shell.menu.items",
    "shell.menu.new",
    "shell.menu.popup",
    "shell.menu.prepend",
    "shell.menu.remove",
    "shell.menu.remove_at",
    "shell.menu.set_accelerator",
    "shell.menu.set_app_help_menu",
    "shell.menu.set_app_menu",
    "shell.menu.set_app_window_menu",
    "shell.menu.set_checked",
    "shell.menu.set_enabled",
    "shell.menu.set_icon",
    "shell.menu.set_text",
    "shell.menu.set_window_menu",
    "shell.menu.text",
    "shell.path.basename",
    "shell.path.dirname",
    "shell.path.extname",
    "shell.path.is_absolute",
    "shell.path.join",
    "shell.path.normalize",
    "shell.path.resolve",
    "shell.path.resolve_directory",
    "shell.resource.close",
    "shell.tray.get",
    "shell.tray.new",
    "shell.tray.remove",
    "shell.tray.set_icon",
    "shell.tray.set_icon_as_template",
    "shell.tray.set_icon_with_template",
    "shell.tray.set_menu",
    "shell.tray.set_show_menu_on_left_click",
    "shell.tray.set_temp_dir",
    "shell.tray.set_title",
    "shell.tray.set_tooltip",
    "shell.tray.set_visible",
    "shell.webview.list",
    "shell.webview.position",
    "shell.webview.size",
    "shell.webview.toggle_devtools",
    "shell.window.activity_name",
    "shell.window.available_monitors",
    "shell.window.current_monitor",
    "shell.window.cursor_position",
    "shell.window.inner_position",
    "shell.window.inner_size",
    "shell.window.is_always_on_top",
    "shell.window.is_closable",
    "shell.window.is_decorated",
    "shell.window.is_enabled",
    "shell.window.is_focused",
    "shell.window.is_fullscreen",
    "shell.window.is_maximizable",
    "shell.window.is_maximized",
    "shell.window.is_minimizable",
    "shell.window.is_minimized",
    "shell.window.is_resizable",
    "shell.window.is_visible",
    "shell.window.list",
    "shell.window.monitor_from_point",
    "shell.window.outer_position",
    "shell.window.outer_size",
    "shell.window.primary_monitor",
    "shell.window.scale_factor",
    "shell.window.scene_identifier",
    "shell.window.theme",
    "shell.window.title",
    "shell.window.toggle_maximize",
};

// `substr` cuts the length to what is there, so an `s` shorter than `head` compares unequal
// instead of throwing.
bool starts_with(std::string_view s, std::string_view head) { return s.substr(0, head.size()) == head; }

}  // namespace

// The span points into a constant with static lifetime, so a caller may keep it.
std::span<const std::string_view> granted_shell_commands() { return kGranted; }

// The comparison is byte for byte, with no case folding or URL parsing.
bool is_local_page(std::string_view address) {
    if (!starts_with(address, kAssetOrigin)) return false;
    // A matching head is not enough, since a longer host or a port could follow it: an address
    // that goes on with ".example" or ":8080" is not local. The empty test comes first so that
    // `rest[0]` has a character to read.
    std::string_view rest = address.substr(kAssetOrigin.size());
    return rest.empty() || rest[0] == '/' || rest[0] == '?' || rest[0] == '#';
}

// For a local page in the window "main", "shell.app.name" gives Shell, "shell.app.quit" is in no
// grant and is refused, and "save" gives Application. From a page that is not local all three are
// refused.
CallVerdict check_page_call(std::string_view command, std::string_view window_label, std::string_view page_address) {
    // 1. The origin.
    bool local = is_local_page(page_address);
    // 2. The denied table holds nothing.
    // 3. The allowed table: every grant is local and for the window "main".
    bool shell_command = starts_with(command, kShellCommandPrefix);
    // A shell name that fails here cannot slip through to the application: step 4 asks for names
    // without the prefix, so it falls to the refusal.
    if (shell_command && local && window_label == kMainWindowLabel &&
        std::binary_search(kGranted.begin(), kGranted.end(), command))
        return {CallVerdict::Route::Shell, {}};
    // 4. The application's commands need no grant from our own page.
    if (!shell_command && local) return {CallVerdict::Route::Application, {}};
    // 5. Everything else.
    return {CallVerdict::Route::Refused, "Command " + std::string(command) + " not allowed by ACL"};
}

}  // namespace varnel::desktop::shell
