#pragma once
// Who the application is and how its window is made: everything the shell
// needs before it starts, fixed when the program is built, produced once.
//
// Threads: `generated_context` runs once, on the entry point's 8 MiB thread,
// touching no display; the finished context then belongs to the main thread.
// Lifetime: the context lives until the program exits.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/session/status.hpp"
#include "desktop/shell/assets.hpp"

namespace varnel::desktop::shell {

inline constexpr std::string_view kProductName = "Quarn Cloud";
inline constexpr std::string_view kMainWindowLabel = "main";

struct SemanticVersion {
    uint64_t major = 0, minor = 0, patch = 0;
    std::string pre;    // after "-", empty when none
    std::string build;  // after "+", empty when none
};

// Reads "MAJOR.MINOR.PATCH[-PRE][+BUILD]" strictly: no leading zeros, no
// empty identifiers. Throws varnel::Error naming what is wrong.
SemanticVersion parse_semantic_version(std::string_view text);

struct PackageInfo {
    std::string name;
    SemanticVersion version;
    std::string version_text;
    std::string authors;
    std::string description;
    std::string build_name;
};

// The one window. Sizes are device-independent pixels.
struct WindowSettings {
    std::string label;
    std::string page;  // inside the embedded assets
    std::string title;
    int width = 0, height = 0;
    int min_width = 0, min_height = 0;
    bool resizable = true;
    bool decorated = true;
    bool visible = true;
    bool focus = true;
    bool file_drop = true;       // dragged files go to the program, not to the page's navigation
    bool zoom_hotkeys = false;
    bool private_browsing = false;
};

struct ShellConfig {
    std::string product_name;
    std::string version;
    std::string identifier;  // names the application's folders and key-store entries
    std::vector<WindowSettings> windows;
    std::vector<std::string> icons;  // relative to desktop/, in the order packaging uses them
};

// The program's icon, decoded: RGBA rows, no padding.
struct WindowIcon {
    int width = 0, height = 0;
    std::vector<uint8_t> rgba;
};

struct ShellContext {
    ShellConfig config;
    AssetTable assets;
    std::vector<WindowIcon> default_window_icons;  // empty when none could be loaded
    PackageInfo package;
};

// What differs between the program and its test builds.
struct ProgramIdentity {
    std::string_view version = core::build_version();
};

// Builds the context around `assets`. Throws varnel::Error when the version
// is not a semantic version. A failure to load the icons leaves none.
ShellContext generated_context(AssetTable assets, const ProgramIdentity& identity = {});

}  // namespace varnel::desktop::shell
