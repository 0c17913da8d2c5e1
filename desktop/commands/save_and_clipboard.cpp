#include "desktop/commands/save_and_clipboard.hpp"

#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <utility>

#include "core/base/runtime.hpp"
#include "core/platform/files.hpp"
#include "core/session/project_folders.hpp"
#include "core/tools/find/find.hpp"
#include "desktop/commands/commands.hpp"
#include "desktop/commands/main_thread.hpp"
#include "desktop/platform/clipboard.hpp"
#include "protocol/error.hpp"
#include "protocol/utf8.hpp"

namespace varnel::desktop::inline commands {

namespace asio = boost::asio;
namespace fs = std::filesystem;

platform::SaveFilter save_filter_for(std::string_view name) {
    if (name.size() >= 5 && name.substr(name.size() - 5) == ".html") return {"HTML", "*.html"};
    return {"Markdown", "*.md"};
}

namespace {

// Replaces `path` with `bytes` through a synced temporary file beside it, so
// a failed write leaves the old file whole. A link is followed to the file
// it names; a replaced file keeps its permissions, a new one gets the usual
// 0666 less the umask, as any other would.
void replace_file(const fs::path& chosen, std::string_view bytes) {
    fs::path path = chosen;
    if (auto real = core::canonical_path(chosen.string())) path = *real;
    struct stat old;
    const bool existed = ::stat(path.c_str(), &old) == 0;
    core::write_file_atomically(path, bytes, 0666, existed ? &old : nullptr);
}

}  // namespace

asio::awaitable<std::optional<std::string>> save_text_with(platform::FileDialogs& dialogs, std::string name,
                                                           std::string text) {
    platform::SaveFilter filter = save_filter_for(name);
    std::function<void(std::function<void(std::optional<std::string>)>)> show =
        [&dialogs, name = std::move(name), filter = std::move(filter)](
            std::function<void(std::optional<std::string>)> done) { dialogs.save_file(name, filter, std::move(done)); };
    std::optional<std::string> chosen = co_await on_main_thread<std::optional<std::string>>(std::move(show));
    if (!chosen) co_return std::nullopt;
    auto work = [path = *chosen, text = std::move(text)] { replace_file(path, text); };
    co_await core::run_blocking(std::move(work));
    co_return protocol::lossy_utf8(*chosen);
}

std::optional<std::string> sign_in_code(std::string_view clipboard) {
    if (!protocol::is_valid_utf8(clipboard)) return std::nullopt;
    std::string_view text = protocol::trim_unicode_space(clipboard);
    if (text.size() > 600) return std::nullopt;
    size_t hash = text.find('#');
    if (hash == std::string_view::npos) return std::nullopt;
    auto part_ok = [](std::string_view part) {
        if (part.size() < 20 || part.size() > 256) return false;
        for (char c : part) {
            bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
            if (!ok) return false;
        }
        return true;
    };
    if (!part_ok(text.substr(0, hash)) || !part_ok(text.substr(hash + 1))) return std::nullopt;
    return std::string(text);
}

asio::awaitable<std::optional<std::string>> clipboard_code() {
    std::function<void(std::function<void(std::optional<std::string>)>)> ask =
        [](std::function<void(std::optional<std::string>)> done) {
            platform::request_clipboard_text(std::move(done));
        };
    std::optional<std::string> text =
        co_await on_main_thread<std::optional<std::string>>(std::move(ask), kClipboardLimit, std::nullopt);
    if (!text) co_return std::nullopt;
    co_return sign_in_code(*text);
}

namespace {

asio::awaitable<std::optional<std::string>> save_text(std::string name, std::string text) {
    co_return co_await save_text_with(platform::desktop_file_dialogs(), std::move(name), std::move(text));
}

}  // namespace

void add_save_and_clipboard_commands(CommandTable& table) {
    table.task("save_text", {"name", "text"}, save_text, OsWording::Numbered);
    // A task, not an at-once call: the clipboard's owner may be this very
    // process, which must keep its main loop running to answer. Other
    // at-once calls run meanwhile; this one shares nothing with them.
    table.task("clipboard_code", {}, clipboard_code);
}

}  // namespace varnel::desktop::commands
