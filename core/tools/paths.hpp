#pragma once
// Turning an agent's path text into a full path under the tool root, and
// deciding by the call's access level whether it may be reached.
#include <filesystem>
#include <string>
#include <string_view>

#include "core/tools/types.hpp"

namespace varnel::core {

// Answers the lexically normalised path (never the canonical one); throws
// varnel::Error with the access text when the path leaves the root (by its
// text, or through a link inside the root) and `access` forbids that.
// Reads the file system (lstat, realpath) but changes nothing.
std::filesystem::path resolve_tool_path(const std::filesystem::path& root, std::string_view path, ToolAccess access,
                                        bool write);
inline std::filesystem::path resolve_tool_path(const ToolCall& call, std::string_view path, bool write) {
    return resolve_tool_path(call.root, path, call.access, write);
}

// `path` joined to `root` ("/" paths replace it) with "." and ".." removed
// and no doubled or trailing separator.
std::string normalise_joined_path(std::string_view root, std::string_view path);

}  // namespace varnel::core
