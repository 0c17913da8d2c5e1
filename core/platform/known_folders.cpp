/*
 * Picks the data folder from environment variables, where a value that is not valid UTF-8 counts
 * as unset.
 */
#include "core/platform/known_folders.hpp"

#include <cstdlib>
#include <string>

#include "protocol/utf8.hpp"

namespace varnel::core::inline platform {

std::optional<std::string> env_text(const char* name) {
    const char* v = std::getenv(name);
    if (!v) return std::nullopt;
    // Copied because a later setenv may invalidate getenv's pointer.
    std::string s(v);
    if (!protocol::is_valid_utf8(s)) return std::nullopt;
    return s;
}

std::optional<std::filesystem::path> user_data_folder() {
    // A relative value such as "data" falls through to HOME.
    if (auto xdg = env_text("XDG_DATA_HOME"); xdg && !xdg->empty() && xdg->front() == '/') return *xdg;
    if (auto home = env_text("HOME"); home && !home->empty()) return std::filesystem::path(*home) / ".local/share";
    return std::nullopt;
}

}  // namespace varnel::core::platform
