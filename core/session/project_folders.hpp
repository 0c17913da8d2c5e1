#pragma once
// The computer's project folders: the only folders, besides the device root,
// in which the server may place a tool call and the window's side panel may
// look. The window sends the list; everything here checks against it.
//
// Threads: any thread may call anything here. The list is kept in
// core/base/settings.hpp and copied whole for a check, never locked while a
// path is canonicalised or a folder read, so a check sees the whole old list
// or the whole new one.
// The folder checks touch the file system: call them on the blocking pool
// (`set_folders` is the window's at-once command and runs where it is called).
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace varnel::core::inline session {

// The canonical form of `text` (absolute, every link resolved), or none when
// nothing by that name exists or it cannot be reached (`error`, when given,
// gets the error number). A text with a NUL in it names nothing.
std::optional<std::string> canonical_path(std::string_view text, int* error = nullptr);

// True when `path` is `folder` or lies below it, compared component by
// component ("/a/b/" and "/a//b" are the folder "/a/b").
bool path_within(std::string_view path, std::string_view folder);

// Each text trimmed of Unicode white space and canonicalised; texts that name
// nothing are left out without a word. Order and duplicates stay.
std::vector<std::string> normalise_project_folders(const std::vector<std::string>& folders);

// Replaces the list with the normalised `folders`. Never fails.
void set_folders(const std::vector<std::string>& folders);

// The canonical form of `folder` (taken exactly as passed, not trimmed) when
// it is one of the project folders. Throws varnel::Error:
//   "the folder {} does not exist on this computer"
//   "the folder {} is not one of this computer's project folders (add it in the app)"
// with `folder` as passed.
std::filesystem::path check_project_folder(std::string_view folder);

// The object `rel` inside the project folder `root`, canonical. `rel` is
// split at "/" only ("\" is an ordinary name character); a leading "/" or a
// ".." anywhere is refused with "not a path inside the folder" even when the
// result would stay inside, and so is a link that leads out. An empty `rel`
// is the folder itself. A missing object gives the system's error text.
std::filesystem::path resolve_panel_path(std::string_view root, std::string_view rel);

}  // namespace varnel::core::session
