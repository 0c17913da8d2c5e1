// The installer's name, read back from the application's folder: kept apart
// from the other services' coroutines so that any text can be driven through it.
#include "core/platform/files.hpp"
#include "desktop/commands/services.hpp"
#include "desktop/platform/known_folders.hpp"
#include "protocol/ascii.hpp"
#include "protocol/error.hpp"
#include "protocol/utf8.hpp"

namespace varnel::desktop::inline commands {

namespace {

bool ascii_alnum(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

}  // namespace

std::optional<std::string> invite_code_in(std::string_view name) {
    name = protocol::trim_unicode_space(name);
    size_t at = std::string_view::npos;
    for (size_t i = 0; i + 5 <= name.size(); ++i) {
        bool match = true;
        for (size_t k = 0; k < 5 && match; ++k) match = protocol::ascii_lower(name[i + k]) == "setup"[k];
        if (match) {
            at = i + 5;
            break;
        }
    }
    if (at == std::string_view::npos) return std::nullopt;
    while (at < name.size() && (name[at] == ' ' || name[at] == '-' || name[at] == '_')) ++at;
    size_t end = at;
    while (end < name.size() && ascii_alnum(name[end])) ++end;
    if (end - at != 8) return std::nullopt;
    std::string code;
    for (size_t i = at; i < end; ++i) {
        if (i == at + 4) code += '-';
        code += protocol::ascii_upper(name[i]);
    }
    return code;
}

std::optional<std::string> installer_code() {
    std::filesystem::path file;
    try {
        file = platform::app_data_folder() / "installer-name.txt";
    } catch (const Error&) {
        return std::nullopt;
    }
    std::string text;
    try {
        text = *core::read_regular_file(file);
    } catch (const Error&) {
        return std::nullopt;  // none written, or nothing this reads
    }
    if (!protocol::is_valid_utf8(text)) return std::nullopt;
    // Once read it is gone, whatever it held: the code is offered once.
    std::error_code ignored;
    std::filesystem::remove(file, ignored);
    return invite_code_in(text);
}

}  // namespace varnel::desktop::commands
