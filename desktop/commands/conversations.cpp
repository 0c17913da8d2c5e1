/*
 * Keeps each conversation as a file in its account's folder and moves it to and from the page in
 * pieces. Storing runs from conv_begin through any number of conv_write calls to conv_end, which
 * turns the part file into the stored one or deletes it. Listing, reading and digests use stored
 * files only. Such a file has a marker line, a JSON head line and then one JSON line per event, a
 * layout tested when it is read, not when it is written. Between calls the only state is the files
 * themselves.
 */
#include "desktop/commands/conversations.hpp"

#include "desktop/commands/commands.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <string_view>

#include "core/platform/files.hpp"
#include "desktop/platform/known_folders.hpp"
#include "protocol/base64.hpp"
#include "protocol/utf8.hpp"

namespace varnel::desktop::inline commands {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kMarker = "QuarnCONV1";
// The marker takes 10 of these bytes; the rest leaves room for white space after it.
constexpr size_t kMarkerLineLimit = 64;
constexpr size_t kHeadLineLimit = 1'048'576;
// One piece each way, which bounds how long one command holds the main thread.
constexpr size_t kPieceLimit = 1'048'576;
constexpr std::string_view kStoredSuffix = ".quarnconv";
constexpr size_t kIdLength = 36;
constexpr size_t kAccountLimit = 64;

constexpr const char* kNoAccount = "no account to keep conversations for";
constexpr const char* kNotConversation = "not a conversation";

bool is_hex_or_dash(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F') || c == '-';
}

// The dashes' places are not tested: the id only has to be safe in a file name.
bool is_conversation_id(std::string_view id) {
    return id.size() == kIdLength && std::all_of(id.begin(), id.end(), is_hex_or_dash);
}

// Neither a dot nor a slash passes, so the account is a single folder name and cannot be ".." or
// lead elsewhere.
bool is_account_name(std::string_view account) {
    if (account.empty() || account.size() > kAccountLimit) return false;
    return std::all_of(account.begin(), account.end(), [](char c) {
        return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-' || c == '_';
    });
}

// A stored name has exactly 46 characters, 36 of id and 10 of suffix, so part files, "." and ".."
// drop out before anything is opened.
bool is_stored_name(std::string_view name) {
    return name.size() == kIdLength + kStoredSuffix.size() && name.ends_with(kStoredSuffix) &&
           is_conversation_id(name.substr(0, kIdLength));
}


}  // namespace

fs::path conversations_folder(const std::string& account) {
    if (!is_account_name(account)) throw Error(kNoAccount);
    return platform::app_data_folder() / "conversations" / account;
}

// The id is tested before the account, so when both are bad the error speaks of the conversation.
fs::path conversation_path(const std::string& account, const std::string& id, bool part) {
    if (!is_conversation_id(id)) throw Error(kNotConversation);
    return conversations_folder(account) / (id + (part ? ".part" : ".quarnconv"));
}

// Digest and size come from one pass over one open file, so they belong together even if the name
// is given to another file meanwhile.
json::Value file_digest(const fs::path& path) {
    core::Fd file = core::open_for_reading(path);
    core::FileDigest d = core::sha256_file(file.get());
    return json::Object{{"digest", std::move(d.sha256)}, {"size", d.size}};
}

// On success the reader stands at the first event line, where conv_events goes on reading. A wrong
// marker, bad UTF-8 or any Error on the way gives none, and the caller decides whether that is a
// failure.
std::optional<json::Value> read_conversation_head(core::LineReader& reader) {
    std::string line;
    try {
        reader.read_line(line, kMarkerLineLimit);
        if (!protocol::is_valid_utf8(line)) return std::nullopt;
        // White space after the marker is ignored, before it is not: the
        // marker must open the line, and the trim may only take the end.
        if (!std::string_view(line).starts_with(kMarker) || protocol::trim_unicode_space(line) != kMarker)
            return std::nullopt;
        reader.read_line(line, kHeadLineLimit);
        if (!protocol::is_valid_utf8(line)) return std::nullopt;
        return json::parse(line);
    } catch (const Error&) {
        return std::nullopt;
    }
}

void conv_begin(const std::string& account, const std::string& id) {
    fs::path folder = conversations_folder(account);
    core::create_private_folders(folder);
    // After the folder: a bad id still leaves the account's folder made.
    fs::path part = conversation_path(account, id, true);
    core::open_part_file(part, core::PartOpen::CreateEmpty);
}

// Answers the part file's length after the append, so the page can check its progress: pieces of
// 1,048,576 and 10 bytes on an empty part answer 1048576, then 1048586.
uint64_t conv_write(const std::string& account, const std::string& id, const std::string& data) {
    std::string reason;
    auto bytes = protocol::base64_decode(data, &reason);
    if (!bytes) throw Error(reason);
    // The limit counts decoded bytes; a full piece arrives as 1,398,104 base64 characters. The
    // test comes before the file is opened, so a refused piece leaves the part as it was.
    if (bytes->size() > kPieceLimit) throw Error("a part is at most 1 MB");
    fs::path part = conversation_path(account, id, true);
    core::Fd file = core::open_part_file(part, core::PartOpen::Append);
    core::write_all(file.get(), *bytes);
    return core::file_length(file.get());
}

json::Value conv_end(const std::string& account, const std::string& id, bool ok) {
    fs::path part = conversation_path(account, id, true);
    fs::path stored = conversation_path(account, id, false);
    // Giving up answers null, and a part file that is already gone is no error.
    if (!ok) {
        (void)::unlink(part.c_str());
        return nullptr;
    }
    // The page tells the server to drop its copy once it has our digest:
    // the bytes and the new name must be on the disk by then.
    core::finish_part_file(part, stored);
    return file_digest(stored);
}

json::Value conv_digest(const std::string& account, const std::string& id) {
    return file_digest(conversation_path(account, id, false));
}

json::Value conv_list(const std::string& account) {
    json::Array out;
    fs::path folder;
    // A bad account gives an empty list here, where the other commands throw.
    try {
        folder = conversations_folder(account);
    } catch (const Error&) {
        return out;
    }
    int dir_fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    // A folder that cannot be opened, as before an account's first conv_begin, also counts as
    // empty.
    if (dir_fd < 0) return out;
    std::unique_ptr<DIR, core::CloseDir> dir(::fdopendir(dir_fd));
    // fdopendir takes over the descriptor only when it succeeds, so it is closed by hand only
    // here. Later the loop opens files relative to it while dir keeps it open.
    if (!dir) {
        ::close(dir_fd);
        return out;
    }
    core::LineReader reader;
    while (const dirent* entry = ::readdir(dir.get())) {
        std::string_view name = entry->d_name;
        if (!is_stored_name(name)) continue;
        std::string_view id = name.substr(0, kIdLength);
        try {
            // A folder of that name opens but gives no head: skipped below.
            core::Fd file = core::open_for_reading_at(dir_fd, entry->d_name);
            // Stays 0 if fstat fails; the conversation is still listed.
            uint64_t size = 0;
            struct stat st;
            if (::fstat(file.get(), &st) == 0) size = static_cast<uint64_t>(st.st_size);
            reader.reset(file.get());
            std::optional<json::Value> head = read_conversation_head(reader);
            if (!head) continue;
            const json::Value* head_id = head->get("id");
            // The head must carry the id of the file name, letter case included, so a file copied
            // under another id is left out.
            if (!head_id || !head_id->is_string() || head_id->as_string() != id) continue;
            json::Object entry;
            // head_id points into the head and must not be used after this move.
            entry.set("head", std::move(*head));
            entry.set("id", std::string(id));
            entry.set("size", size);
            out.emplace_back(std::move(entry));
        } catch (const Error&) {
            // One unreadable file costs only its own entry, not the list.
            continue;
        }
    }
    return out;
}

json::Value conv_events(const std::string& account, const std::string& id) {
    fs::path stored = conversation_path(account, id, false);
    core::Fd file = core::open_for_reading(stored);
    core::LineReader reader;
    reader.reset(file.get());
    std::optional<json::Value> head = read_conversation_head(reader);
    if (!head) throw Error("this file is not a conversation");
    // Only plain digits count (the reader keeps -0, 2.0 and 1e3 apart from them).
    const json::Value* events = head->get("events");
    // A head without a usable count gives 0, and so an empty list rather than an error.
    uint64_t count = events && events->is_uint() ? events->as_uint() : 0;
    json::Array out;
    std::string line;
    // The head's count decides how many lines are read: with a count of 2, a third line is
    // ignored, while a file with one event line throws.
    for (uint64_t i = 0; i < count; ++i) {
        if (!reader.read_line(line)) throw Error("this conversation's file is cut short");
        if (!protocol::is_valid_utf8(line)) throw Error("stream did not contain valid UTF-8");
        out.push_back(json::parse(line));
    }
    return out;
}

std::string conv_read(const std::string& account, const std::string& id, uint64_t offset, uint64_t len) {
    fs::path stored = conversation_path(account, id, false);
    core::Fd file = core::open_for_reading(stored);
    // A request for 3,000,000 bytes gets at most 1,048,576, so the page has to ask again from a
    // later offset.
    return protocol::base64_encode(core::read_at(file.get(), offset, std::min<uint64_t>(len, kPieceLimit)));
}

void conv_remove(const std::string& account, const std::string& id) {
    fs::path part = conversation_path(account, id, true);
    (void)::unlink(part.c_str());
    fs::path stored = conversation_path(account, id, false);
    // A stored file that is already missing counts as removed, so the call can be repeated. errno
    // is read right after unlink, before another call can change it.
    if (::unlink(stored.c_str()) != 0 && errno != ENOENT) throw numbered_os_error();
}

// At once, on the main thread: the page chains a conversation's pieces on
// the one-at-a-time order of these commands.
void add_conversation_commands(CommandTable& table) {
    constexpr OsWording kNumbered = OsWording::Numbered;
    // Only the number of keys is checked against each body, not their names. Swapping "offset" and
    // "len" would still register, since both are u64, and would read the wrong range.
    table.at_once("conv_begin", {"account", "id"}, conv_begin, kNumbered)
        .at_once("conv_write", {"account", "id", "data"}, conv_write, kNumbered)
        .at_once("conv_end", {"account", "id", "ok"}, conv_end, kNumbered)
        .at_once("conv_digest", {"account", "id"}, conv_digest, kNumbered)
        .at_once("conv_list", {"account"}, conv_list, kNumbered)
        .at_once("conv_events", {"account", "id"}, conv_events, kNumbered)
        .at_once("conv_read", {"account", "id", "offset", "len"}, conv_read, kNumbered)
        .at_once("conv_remove", {"account", "id"}, conv_remove, kNumbered);
}

}  // namespace varnel::desktop::commands
