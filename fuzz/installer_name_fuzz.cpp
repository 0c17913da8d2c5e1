// Reads arbitrary bytes as the installer's name left in the application's
// folder. The file is taken once: gone after a reading of UTF-8, and the
// code is the one in the text, in its one form (four letters or digits, a
// dash, four more, upper case).
#include <stdlib.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "desktop/commands/services.hpp"
#include "desktop/platform/known_folders.hpp"
#include "protocol/utf8.hpp"

using namespace varnel;
using namespace varnel::desktop;
namespace fs = std::filesystem;

namespace {

fs::path setup_file() {
    std::string base = fs::exists("/dev/shm") ? "/dev/shm/installer-fuzz-XXXXXX" : "/tmp/installer-fuzz-XXXXXX";
    if (!::mkdtemp(base.data())) std::abort();
    ::setenv("XDG_CONFIG_HOME", base.c_str(), 1);
    fs::create_directories(platform::app_data_folder());
    std::atexit([] { fs::remove_all(fs::path(std::getenv("XDG_CONFIG_HOME"))); });
    return platform::app_data_folder() / "installer-name.txt";
}

bool code_form(const std::string& code) {
    if (code.size() != 9 || code[4] != '-') return false;
    for (size_t i = 0; i < code.size(); ++i) {
        char c = code[i];
        if (i != 4 && !((c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z'))) return false;
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const fs::path file = setup_file();
    std::string text(reinterpret_cast<const char*>(data), size);
    std::ofstream(file, std::ios::binary | std::ios::trunc) << text;
    std::optional<std::string> code = installer_code();
    bool utf8 = protocol::is_valid_utf8(text);
    if (utf8 == fs::exists(file)) std::abort();
    std::optional<std::string> direct = invite_code_in(text);
    if (direct && !code_form(*direct)) std::abort();
    if (code != (utf8 ? direct : std::nullopt)) std::abort();
    fs::remove(file);
    return 0;
}
