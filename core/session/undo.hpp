#pragma once
// Putting back one change the agent made to a file, as the side panel
// recorded it, when the file still holds what the change left there.
//
// Threads: a coroutine on the runtime; its file work goes to the blocking
// pool. Two undos of one file are not ordered against each other.
#include <boost/asio/awaitable.hpp>
#include <optional>
#include <string>

namespace varnel::core::inline session {

struct ChangeRecord {
    std::optional<std::string> old;  // the text before; none when the change created the file
    std::string new_text;            // what the change wrote: the whole file, or an edit's replacement
    bool edit = false;
    bool all = false;  // the edit replaced every occurrence
};

// The file is `rel` joined to the project folder `root` (a full path stays as
// it is) and must resolve inside that folder or the device root. It keeps its
// encoding and byte-order mark; a rewrite goes through a synced temporary
// file, so a failed one leaves the file as it was. An edit puts `old` back
// for the first (or every) occurrence of `new_text`; a whole-file write puts
// `old` back, or deletes the file when there is none.
// Throws varnel::Error: the folder check's texts; "not a path inside the
// folder"; "cannot read {}: {}" (joined path, system text); decode_text's
// texts; "the file has changed since; nothing was undone" (always for an
// edit with an empty `new_text`); the system's text of a failed write or
// deletion. A refused undo leaves the file untouched.
boost::asio::awaitable<void> undo_file_change(std::string root, std::string rel, ChangeRecord change);

}  // namespace varnel::core::session
