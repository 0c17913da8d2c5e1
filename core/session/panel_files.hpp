#pragma once
// The side panel's read-only view of a project folder: one folder's entries
// for the file tree, one file's text for the file view, and the search that
// turns a file name in an answer of the agent into paths inside the folder.
//
// Every function checks `root` against the project folders first (their
// errors are the answer) and throws varnel::Error with the answer's text.
// They block on the file system: the panel's commands run them on the
// blocking pool; `open_in_editor` runs the search on the main thread, which
// the search's bounds keep short. Any thread, any number at once.
//
// The names these skip differ from the device tools' walker on purpose: the
// listing hides a few, the search prunes more; keep the three lists apart.
#include <string>
#include <string_view>
#include <vector>

#include "protocol/json.hpp"

namespace varnel::core::inline session {

// A listing keeps at most this many entries, a read this many bytes.
inline constexpr size_t kPanelListLimit = 1000;
inline constexpr uint64_t kPanelReadLimit = 512 * 1024;

// The entries of the folder `rel` inside `root`, as [[name, dir], …]: folders
// (not links to them) first, then by the names' full Unicode lower case
// compared as UTF-8 bytes, ties in the system's order; .git, .venv, target,
// .DS_Store, __pycache__ and node_modules left out; the first 1000 kept.
// Names that are not UTF-8 get U+FFFD for their bad bytes.
json::Value list_folder(std::string_view root, std::string_view rel);

// The text of the file `rel` inside `root`, exactly as stored (a byte-order
// mark stays as U+FEFF). Refuses files above 512 KiB ("the file is {} KB; the
// panel opens files up to 512 KB") and bytes that are not UTF-8 ("not a text
// file").
std::string read_panel_text(std::string_view root, std::string_view rel);

// The files inside `root` that `rel` names, as "/"-separated paths relative
// to the folder. `rel` is trimmed, loses leading "./" and has "\" read as
// "/". A file at exactly that path is the one answer; otherwise the tree is
// searched depth first (ten levels, hidden and build folders pruned) for
// files whose last names are `rel`'s pieces. Past 50,000 entries seen, or at
// the first entry seen after the fifth hit, the search stops and answers the
// hits in the order found; a finished search answers them sorted by bytes.
std::vector<std::string> find_file_in_folder(std::string_view root, std::string_view rel);

// The sort key of a listed name: its full lower case (root locale, so "İ"
// becomes "i" and a combining dot).
std::string panel_lower_case(std::string_view utf8);

}  // namespace varnel::core::session
