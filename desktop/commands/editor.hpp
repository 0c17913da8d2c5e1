#pragma once
// Opening a file of a project folder in the owner's code editor, at a line
// when one is known.
//
// Threads: an at-once command on the main thread. It searches the folder
// first when `rel` is not a path there; the search's bounds (50,000 entries,
// ten levels) keep that stall short. Editors are started, never waited for.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace varnel::desktop::inline commands {

// `editor` is "vscode", "cursor" or "windsurf" (a link of that scheme),
// "jetbrains" (the first IDE launcher on PATH), or anything else (the
// desktop's application for the file's type). `root` and `rel` are the
// project folder and the file as the window passed them. Throws varnel::Error:
// the search's texts, "no file {} in {} (not in any subfolder either)",
// "{} is in several places: {}", the JetBrains text when no launcher starts,
// the desktop's message when a link or file cannot be opened.
void open_in_editor(std::string editor, std::string root, std::string rel, std::optional<uint32_t> line);

// A path as an editor link carries it: space, "#", "%" and "?" escaped
// (%20, %23, %25, %3F); everything else as it is.
std::string escape_editor_path(std::string_view path);

}  // namespace varnel::desktop::commands
