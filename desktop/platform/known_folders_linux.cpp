/*
 * Resolves folders in two independent ways. The application's own folder is worked out from the
 * environment on each call, under the fixed application identifier. The folders by role come from
 * GLib and pass through small helpers that turn a missing or empty path into "none", which carries
 * through when a subfolder is added.
 */
#include "desktop/platform/known_folders.hpp"

#include <glib.h>

#include <cstdlib>
#include <string_view>

#include "core/session/keystore.hpp"
#include "protocol/error.hpp"

namespace varnel::desktop::platform {

namespace {

// An absolute path from the environment, or none.
const char* absolute_env(const char* name) {
    // The pointer belongs to the environment and can go stale when that changes; the callers copy
    // it into a path at once.
    const char* v = std::getenv(name);
    return v && v[0] == '/' ? v : nullptr;
}

}  // namespace

std::filesystem::path app_data_folder() {
    std::filesystem::path base;
    if (const char* config = absolute_env("XDG_CONFIG_HOME")) base = config;
    else if (const char* home = absolute_env("HOME")) base = std::filesystem::path(home) / ".config";
    else throw Error("no home folder for the application's data");
    return base / std::string(core::kApplicationIdentifier);
}

}  // namespace varnel::desktop::platform

namespace varnel::desktop::platform {

namespace {
std::optional<std::filesystem::path> folder(const char* p) {
    if (!p || !*p) return std::nullopt;
    return std::filesystem::path(p);
}
// GLib gives null for a user folder that is not configured, which becomes none.
std::optional<std::filesystem::path> special(GUserDirectory d) { return folder(g_get_user_special_dir(d)); }
std::optional<std::filesystem::path> below(std::optional<std::filesystem::path> base, std::string_view name) {
    // An empty name is refused because appending it would yield the shared base folder itself as
    // if it were the application's own.
    if (!base || name.empty()) return std::nullopt;
    return *base / name;
}
}  // namespace

std::optional<std::filesystem::path> known_folder(KnownFolder which, std::string_view identifier) {
    switch (which) {
    case KnownFolder::Home: return folder(g_get_home_dir());
    case KnownFolder::Config: return folder(g_get_user_config_dir());
    case KnownFolder::Data: return folder(g_get_user_data_dir());
    case KnownFolder::Cache: return folder(g_get_user_cache_dir());
    case KnownFolder::State: return folder(g_get_user_state_dir());
    case KnownFolder::Runtime: return folder(g_get_user_runtime_dir());
    case KnownFolder::Temp: return folder(g_get_tmp_dir());
    case KnownFolder::Desktop: return special(G_USER_DIRECTORY_DESKTOP);
    case KnownFolder::Documents: return special(G_USER_DIRECTORY_DOCUMENTS);
    case KnownFolder::Download: return special(G_USER_DIRECTORY_DOWNLOAD);
    case KnownFolder::Music: return special(G_USER_DIRECTORY_MUSIC);
    case KnownFolder::Pictures: return special(G_USER_DIRECTORY_PICTURES);
    case KnownFolder::Public: return special(G_USER_DIRECTORY_PUBLIC_SHARE);
    case KnownFolder::Templates: return special(G_USER_DIRECTORY_TEMPLATES);
    case KnownFolder::Videos: return special(G_USER_DIRECTORY_VIDEOS);
    case KnownFolder::AppConfig:
    case KnownFolder::AppData: return below(folder(g_get_user_config_dir()), identifier);
    case KnownFolder::AppLocalData: return below(folder(g_get_user_data_dir()), identifier);
    case KnownFolder::AppCache: return below(folder(g_get_user_cache_dir()), identifier);
    // Two steps, so with a state folder of /s and the identifier "app" the result is /s/app/logs;
    // a none from the inner step passes through the outer one.
    case KnownFolder::AppLog: return below(below(folder(g_get_user_state_dir()), identifier), "logs");
    }
    // Reached only by a value outside the enumeration.
    return std::nullopt;
}

}  // namespace varnel::desktop::platform
