#pragma once
// Turning an agent's path text into a full path under the tool root, and
// deciding by the call's access level whether it may be reached.
#include <sys/types.h>

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/platform/files.hpp"
#include "core/tools/types.hpp"

namespace varnel::core::inline tools {

// Answers the lexically normalised path (never the canonical one); throws
// varnel::Error with the access text when the path leaves the root (by its
// text, or through a link inside the root) and `access` forbids that.
// Reads the file system (lstat, realpath) but changes nothing.
std::filesystem::path resolve_tool_path(const std::filesystem::path& root, std::string_view path, ToolAccess access,
                                        bool write);
inline std::filesystem::path resolve_tool_path(const ToolCall& call, std::string_view path, bool write) {
    return resolve_tool_path(call.root, path, call.access, write);
}

// A checked path that the tools open through a held descriptor, so that what
// is opened is what was checked: a folder swapped for a link after the check
// cannot lead outside. Where the call is confined to the root, every step is
// taken beneath a descriptor of the root and a link is followed only while it
// stays beneath it (one that leaves is refused with the access text); where
// the call may go anywhere, the path is opened as named.
//
// Threads: any, and copies are cheap; every call below waits on the disk, so
// from the runtime's threads go through run_blocking.
class ToolPath {
public:
    // Checks as resolve_tool_path does (same texts) and opens the root.
    static ToolPath resolve(const ToolCall& call, std::string_view path, bool write);
    static ToolPath resolve(const std::filesystem::path& root, std::string_view path, ToolAccess access, bool write);

    // The lexically normalised full path, for texts and for code that only names it.
    const std::filesystem::path& path() const { return full_; }

    // open(2)'s flags and mode; O_NOFOLLOW refuses a link in the last place.
    Fd open(int flags, mode_t mode = 0) const;
    // For reading, as open_regular_file does (no blocking open, same refusals).
    Fd open_regular() const;

    // The folder holding the last component, opened (O_PATH), and that
    // component's name (empty when the path names the base itself). A link in
    // the last place is followed only with `follow_last`; missing folders on
    // the way are made with `create_folders`.
    struct Parent {
        Fd dir;
        std::string name;
    };
    Parent open_parent(bool create_folders, bool follow_last) const;

private:
    struct Base;
    [[noreturn]] void escape() const;
    Parent walk(std::vector<std::string> comps, bool create_folders, bool follow_last) const;

    std::filesystem::path full_;
    std::shared_ptr<const Base> base_;
    std::string rel_;  // below the base, without "." or ".."
    std::string agent_text_;
    bool write_ = false;
};

// `path` joined to `root` ("/" paths replace it) with "." and ".." removed
// and no doubled or trailing separator.
std::string normalise_joined_path(std::string_view root, std::string_view path);

}  // namespace varnel::core::tools
