#pragma once
// The files the user handed to the window, dropped on it or chosen in the
// open dialog: the only files the page may read for an upload. Pictures for
// the conversation come through `read_attachment`.
//
// Threads: `remember_picked_paths`, `file_stat` and `file_read` run on the
// main thread (the drop handler, at-once commands); the pickers and
// `read_attachment` are task bodies on the runtime. The set's own mutex
// makes them safe to interleave; no file work happens under it.
#include <boost/asio/awaitable.hpp>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "desktop/commands/app_state.hpp"
#include "core/platform/files.hpp"
#include "desktop/platform/dialogs.hpp"
#include "protocol/json.hpp"

namespace varnel::desktop::inline commands {

// Past this many paths an addition empties the set first.
inline constexpr size_t kPickedPathsBound = 2000;
// The most `file_read` answers per call, whatever it is asked for.
inline constexpr uint64_t kFileReadPiece = 1048576;
// The largest picture `read_attachment` reads.
inline constexpr uint64_t kAttachmentLimit = 5242880;

void remember_picked_paths(AppState& state, const std::vector<std::string>& paths);

// The path opened for reading (links followed, never waiting) when it was
// handed to the window and is a regular file. Throws Error: "this file was
// not dropped or chosen here", "a folder cannot be sent; compress it first",
// "not a regular file" (a pipe, a device, a socket), or the system's text.
core::Fd check_picked_file(AppState& state, std::string_view path);

// {"name": its last component, "size": its length}.
json::Value file_stat(AppState& state, std::string path);
// Base64 of at most min(`len`, 1 MiB) bytes from `offset`; "" at or past the end.
std::string file_read(AppState& state, std::string path, uint64_t offset, uint64_t len);

// The picture's type by the extension of its last component, or none.
std::optional<std::string_view> picture_type(std::string_view path);

// {"data": base64 of the file, "media_type"}. Only a picture inside a
// project folder or the device root, or one handed to the window.
boost::asio::awaitable<json::Value> read_attachment(AppState& state, std::string path);

// The open dialog: the chosen files join the set and are answered in the
// dialog's order; nothing when cancelled.
boost::asio::awaitable<std::vector<std::string>> pick_files_with(AppState& state, platform::FileDialogs& dialogs);
// The folder dialog; the folder does not join the set.
boost::asio::awaitable<std::optional<std::string>> pick_folder_with(platform::FileDialogs& dialogs);

}  // namespace varnel::desktop::commands
