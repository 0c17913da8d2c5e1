#include "desktop/platform/known_folders.hpp"

#include <cstdlib>
#include <string_view>

#include "core/session/keystore.hpp"
#include "protocol/error.hpp"

namespace varnel::desktop {

namespace {

// An absolute path from the environment, or none.
const char* absolute_env(const char* name) {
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

}  // namespace varnel::desktop
