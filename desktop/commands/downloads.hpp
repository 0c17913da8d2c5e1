#pragma once
// Files of the agent's container that the page fetches piece by piece and
// hands over: written into the user's Downloads folder under a free name of
// our choosing, never replacing a file. The page names the file, never the
// folder.
//
// Threads: the four commands run on the main thread (at once). The open
// downloads and the finished paths each have a mutex of their own; the
// table's is held from the count test through the part file's creation and
// around each append, never while a download is synced or named.
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "desktop/commands/app_state.hpp"
#include "core/platform/files.hpp"
#include "desktop/commands/path_set.hpp"

namespace varnel::desktop::inline commands {

inline constexpr size_t kMaxOpenDownloads = 8;
inline constexpr size_t kDownloadPiece = 1048576;

// Control characters and < > : " | ? * become "_".
std::string sanitize_download_name(std::string_view text);
// The last component, sanitized, trimmed, never hidden, never a reserved
// device name, at most 150 characters (an extension of up to 12 kept).
std::string clean_download_name(std::string_view name);
// The n-th candidate: the name itself, then "stem (n).ext" or "name (n)".
std::string free_download_name(std::string_view name, uint64_t n);

// The system calls that give a finished part file its final name, each 0 or
// -1 with errno. Replaceable so the fallbacks can be reached where the file
// system has every call.
struct NamingCalls {
    int (*rename_noreplace)(const char* from, const char* to);
    int (*link)(const char* from, const char* to);
};
NamingCalls system_naming_calls();

class DownloadTable {
public:
    struct Open {
        std::filesystem::path part;
        std::filesystem::path folder;
        std::string name;  // cleaned
        core::Fd file;
    };

    std::mutex m;
    std::map<std::string, Open, std::less<>> open;
    PathSet finished;
    NamingCalls naming = system_naming_calls();
};

// The user's Downloads folder: the XDG one, else $HOME/Downloads.
std::filesystem::path downloads_folder();

void download_begin(AppState& state, std::string id, std::string name);
// The part file's length after this part.
uint64_t download_write(AppState& state, std::string id, std::string data);
// The final path, or "" when `ok` is false.
std::string download_end(AppState& state, std::string id, bool ok);
// Shows a file this process downloaded in the file manager; fails when no
// file manager or folder handler can be started.
void download_show(AppState& state, std::string path);

}  // namespace varnel::desktop::commands
