#pragma once
// Conversations kept on this computer: the page stores a finished
// conversation's package here in pieces, lists and draws the stored ones,
// reads one back in pieces and removes it.
//
// Files: $XDG_CONFIG_HOME/<identifier>/conversations/<account>/ holds, per
// conversation id, "<id>.part" while it is received and "<id>.quarnconv"
// once stored. A stored file is the server's package, unchanged: a marker
// line "QuarnCONV1", a JSON head line (`id`, `events`, and keys the page
// reads) and `events` JSON lines. The folder is the whole state.
//
// Threads: main thread only, one command at a time (they run at once from
// the command table, in call order); the page chains a conversation's
// pieces on that order, and nothing here locks. No file stays open after a
// command returns. Each failure is an Error whose message is the answer.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "core/platform/files.hpp"
#include "protocol/json.hpp"

namespace varnel::desktop::inline commands {

// The account's folder; creates nothing.
std::filesystem::path conversations_folder(const std::string& account);
// The part file (part true) or the stored file of a conversation; the id is
// tested before the account.
std::filesystem::path conversation_path(const std::string& account, const std::string& id, bool part);

// {digest: SHA-256 of every byte as lower-case hex, size: bytes hashed}.
json::Value file_digest(const std::filesystem::path& path);

// The head value of a stored file read from its start, or none when the
// marker line or the head line cannot be read.
std::optional<json::Value> read_conversation_head(core::LineReader& reader);

void conv_begin(const std::string& account, const std::string& id);
// The part file's length after the write.
uint64_t conv_write(const std::string& account, const std::string& id, const std::string& data);
// The digest of the stored file when `ok`; null when the part is dropped.
json::Value conv_end(const std::string& account, const std::string& id, bool ok);
json::Value conv_digest(const std::string& account, const std::string& id);
// [{head, id, size}], unsorted; never fails.
json::Value conv_list(const std::string& account);
// The event values, in file order.
json::Value conv_events(const std::string& account, const std::string& id);
// Base64 of at most 1 MiB from `offset`.
std::string conv_read(const std::string& account, const std::string& id, uint64_t offset, uint64_t len);
void conv_remove(const std::string& account, const std::string& id);

}  // namespace varnel::desktop::commands
