#pragma once
// Local backups: the server's backup archives, written in pieces into a
// folder the owner chose, listed newest first, read back in pieces and
// removed. The archive's bytes are stored and read unchanged.
//
// Files: "quarn-backup-YYYYMMDD-HHMMSS.tgz" in the chosen folder, and the
// same name with ".part" while it is received. The folder is the whole state.
//
// Threads: main thread only, one command at a time (they run at once from
// the command table, in call order); the page chains one backup's pieces on
// that order. No file stays open after a command returns. Each failure is an
// Error whose message is the answer.
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "protocol/json.hpp"

namespace varnel::desktop::inline commands {

// "quarn-backup-", 8 digits, "-", 6 digits, ".tgz", nothing else; the
// digits are not checked to form a date.
bool is_backup_name(std::string_view name);
// The part file (part true) or the backup file, when the name is a backup's
// and `dir` is an absolute path to an existing folder (links followed).
std::filesystem::path backup_path(const std::string& dir, const std::string& name, bool part);

// Adds a piece to the part file; `first` starts it over.
void backup_append(const std::string& dir, const std::string& name, const std::string& data, bool first);
// Gives the part file the backup's name, on stable storage; answers its length.
uint64_t backup_finish(const std::string& dir, const std::string& name);
// [{name, size}], newest first; never fails.
json::Value backup_list(const std::string& dir);
// [base64 of at most 4 MiB from `offset`, whether the end is reached].
json::Value backup_read(const std::string& dir, const std::string& name, uint64_t offset, uint64_t len);
void backup_remove(const std::string& dir, const std::string& name, bool part);

}  // namespace varnel::desktop::commands
