#pragma once
// Folders the desktop application keeps its own files in, and the user's
// folders by their role.
//
// Threads: any thread. `app_data_folder` follows the environment at the time
// of the call, so tests can point it at a temporary folder; `known_folder`
// reads it once per process (GLib keeps what it read first).
#include <filesystem>
#include <optional>
#include <string_view>

namespace varnel::desktop::platform {

// The application's roaming folder: $XDG_CONFIG_HOME/<identifier>, or
// $HOME/.config/<identifier> when XDG_CONFIG_HOME is unset, empty or not an
// absolute path (the XDG rule). Creates nothing. Throws Error when there is
// no home folder either.
std::filesystem::path app_data_folder();

}  // namespace varnel::desktop::platform

namespace varnel::desktop::platform {

enum class KnownFolder {
    Home,
    Config,      // $XDG_CONFIG_HOME
    Data,        // $XDG_DATA_HOME
    Cache,       // $XDG_CACHE_HOME
    State,       // $XDG_STATE_HOME
    Runtime,     // $XDG_RUNTIME_DIR
    Temp,
    Desktop,
    Documents,
    Download,
    Music,
    Pictures,
    Public,
    Templates,
    Videos,
    AppConfig,     // the roaming folder: configuration and data
    AppData,       // the same folder
    AppLocalData,  // the local folder: the web view's storage
    AppCache,
    AppLog,
};

// The folder, or none when the system does not name one (a user folder that
// is not configured). `identifier` names the application's folders.
std::optional<std::filesystem::path> known_folder(KnownFolder which, std::string_view identifier);

}  // namespace varnel::desktop::platform
