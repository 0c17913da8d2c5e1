// Fills a backup folder with entries named by the input's lines (files; a
// folder for a line that starts with a tab, a link for one that starts with
// "@") and lists it: only regular files
// with a backup's name are listed, each once with its size, newest first,
// and a listed one reads back as written.
#include <stdlib.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <string_view>

#include "desktop/commands/backups.hpp"
#include "protocol/base64.hpp"

using namespace varnel;
using namespace varnel::desktop;
namespace fs = std::filesystem;

namespace {

fs::path make_folder() {
    std::string base = fs::exists("/dev/shm") ? "/dev/shm/backup-fuzz-XXXXXX" : "/tmp/backup-fuzz-XXXXXX";
    if (!::mkdtemp(base.data())) std::abort();
    static std::string made;
    made = base;
    std::atexit([] { fs::remove_all(made); });
    return base;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const fs::path folder = make_folder();
    std::string_view input(reinterpret_cast<const char*>(data), size);
    std::map<std::string, std::string> files;  // backups expected in the listing, with their bytes
    for (size_t at = 0, n = 0; at <= input.size() && n < 16; ++n) {
        size_t nl = input.find('\n', at);
        std::string name(input.substr(at, nl == std::string_view::npos ? std::string_view::npos : nl - at));
        at = nl == std::string_view::npos ? input.size() + 1 : nl + 1;
        char kind = name.empty() ? 0 : name[0];
        if (kind == '\t' || kind == '@') name.erase(0, 1);
        for (char& c : name)
            if (c == '/' || c == '\0') c = '_';
        if (name.empty() || name == "." || name == ".." || name.size() > 200) continue;
        std::error_code ec;
        if (fs::exists(fs::symlink_status(folder / name, ec))) continue;
        if (kind == '\t') {
            fs::create_directory(folder / name, ec);
            continue;
        }
        if (kind == '@') {
            fs::create_symlink(folder / "target", folder / name, ec);
            continue;
        }
        std::string bytes(n, static_cast<char>('a' + n));
        std::ofstream(folder / name, std::ios::binary) << bytes;
        if (is_backup_name(name)) files[name] = bytes;
    }

    json::Value listed = backup_list(folder.string());
    if (!listed.is_array() || listed.as_array().size() != files.size()) std::abort();
    auto want = files.rbegin();
    for (const auto& entry : listed.as_array()) {
        const json::Value* name = entry.get("name");
        const json::Value* bytes = entry.get("size");
        if (!name || !name->is_string() || name->as_string() != want->first) std::abort();
        if (!bytes || !bytes->is_uint() || bytes->as_uint() != want->second.size()) std::abort();
        json::Value piece = backup_read(folder.string(), want->first, 0, 64);
        if (piece.as_array()[0].as_string() != protocol::base64_encode(want->second)) std::abort();
        ++want;
    }
    for (const auto& entry : fs::directory_iterator(folder)) fs::remove_all(entry.path());
    return 0;
}
