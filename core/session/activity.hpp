#pragma once
// Activity records: what the agent did on this computer (commands, job
// output, file writes and edits with the text before and after), one JSON
// object per finished call, for the window's side panel.
//
// The serving loop takes a snapshot when a request starts (before the router
// runs it; blocking file work, so on the blocking pool) and builds the record
// once the answer has been sent.
//
// Threads: any thread; nothing here keeps state. The snapshot reads the disk
// and belongs on the blocking pool; the record is built from values the caller
// owns.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/session/resolved_call.hpp"
#include "protocol/json.hpp"
#include "protocol/rpc.hpp"

namespace varnel::core::inline session {

struct ActivitySnapshot {
    std::optional<std::string> prior_text;  // the file's text before an fs_write
    bool prior_skipped = false;             // the file exists but its text was not taken
};

// The recorded tool's name ("exec", "fs_edit", "fs_write", "job_output"), or
// none for every other call.
std::optional<std::string> activity_tool_name(const ResolvedCall& call);

// Never fails. Only an fs_write call reads anything: the file it names, when
// fs_write's own path check accepts it for this call and it is a regular file
// of at most 512 KiB.
ActivitySnapshot snapshot_for_activity(const ResolvedCall& call, const std::filesystem::path& device_root);

// The decoded text of a file's bytes, or none.
std::optional<std::string> read_old_text(std::string bytes);

// The text whole when it has at most 102,400 bytes; otherwise cut on a
// character boundary and followed by "\n…".
json::Value cut_activity_text(std::string_view text);

// The record of a finished call, given its answer (whose id is the
// request's), or none. Never fails.
std::optional<json::Value> build_activity_record(const ResolvedCall& call, ActivitySnapshot snapshot,
                                                 const protocol::RpcResponse& answer);

}  // namespace varnel::core::session
