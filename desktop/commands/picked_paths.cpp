#include "desktop/commands/picked_paths.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <utility>

#include "core/base/runtime.hpp"
#include "core/base/settings.hpp"
#include "core/session/project_folders.hpp"
#include "core/session/session.hpp"
#include "core/tools/find/find.hpp"
#include "desktop/commands/commands.hpp"
#include "desktop/commands/main_thread.hpp"
#include "protocol/ascii.hpp"
#include "protocol/base64.hpp"
#include "protocol/error.hpp"
#include "protocol/utf8.hpp"

namespace varnel::desktop::inline commands {

namespace asio = boost::asio;

namespace {

constexpr const char* kNotHanded = "this file was not dropped or chosen here";

// Opens for reading with links followed; a folder opens too, so the caller
// can tell it apart. Never waits: a pipe opens at once without a writer, and
// a device cannot take the window as its terminal.
core::Fd open_following(std::string_view path) {
    if (path.find('\0') != std::string_view::npos) throw numbered_os_error(EINVAL);
    std::string owned(path);
    int fd;
    do {
        fd = ::open(owned.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) throw numbered_os_error();
    return core::Fd(fd);
}

}  // namespace

void remember_picked_paths(AppState& state, const std::vector<std::string>& paths) {
    state.picked_paths->add(paths, kPickedPathsBound);
}

core::Fd check_picked_file(AppState& state, std::string_view path) {
    if (!state.picked_paths->contains(path)) throw Error(kNotHanded);
    core::Fd f = open_following(path);
    struct stat st;
    if (::fstat(f.get(), &st) != 0) throw numbered_os_error();
    if (S_ISDIR(st.st_mode)) throw Error("a folder cannot be sent; compress it first");
    // A pipe or a device has no length and may never end.
    if (!S_ISREG(st.st_mode)) throw Error("not a regular file");
    return f;
}

json::Value file_stat(AppState& state, std::string path) {
    core::Fd f = check_picked_file(state, path);
    json::Object out;
    out.set("name", protocol::lossy_utf8(last_component(path)));
    out.set("size", core::file_length(f.get()));
    return json::Value(std::move(out));
}

std::string file_read(AppState& state, std::string path, uint64_t offset, uint64_t len) {
    core::Fd f = check_picked_file(state, path);
    return protocol::base64_encode(core::read_at(f.get(), offset, static_cast<size_t>(std::min(len, kFileReadPiece))));
}

std::optional<std::string_view> picture_type(std::string_view path) {
    std::string_view name = last_component(path);
    size_t dot = name.rfind('.');
    if (dot == std::string_view::npos || dot == 0) return std::nullopt;
    const std::string ext = protocol::ascii_lower(name.substr(dot + 1));
    if (ext == "png") return "image/png";
    if (ext == "jpg" || ext == "jpeg") return "image/jpeg";
    if (ext == "gif") return "image/gif";
    if (ext == "webp") return "image/webp";
    return std::nullopt;
}

namespace {

// Inside a project folder or the device root; `path` is absolute.
bool in_allowed_place(const std::string& path) {
    std::optional<std::filesystem::path> device = core::device_root();
    if (device && !device->empty()) {
        std::optional<std::string> root = core::canonical_path(device->string());
        if (root && core::path_within(path, *root)) return true;
    }
    // A project folder is one of the path's folders, checked as the side
    // panel checks its folders.
    for (std::filesystem::path folder = std::filesystem::path(path).parent_path();; folder = folder.parent_path()) {
        try {
            core::check_project_folder(folder.string());
            return true;
        } catch (const Error&) {
        }
        if (folder == folder.parent_path()) return false;
    }
}

// Whether the window may read `path` for a picture: handed to it, or inside
// a project folder or the device root once every link is resolved. No wider:
// history pictures name paths the agent chose, and the page must not become
// a reader of any image on this computer for it.
void check_attachment_place(AppState& state, const std::string& path) {
    if (state.picked_paths->contains(path)) return;
    int err = 0;
    std::optional<std::string> canonical = core::canonical_path(path, &err);
    // What does not exist is judged by its name, so a path outside learns
    // nothing more than that.
    std::error_code ec;
    const std::string judged =
        canonical ? *canonical : std::filesystem::absolute(path, ec).lexically_normal().string();
    if (ec || !in_allowed_place(judged)) throw Error(kNotHanded);
    if (!canonical) throw numbered_os_error(err);
}

// The whole file, or "larger than 5 MB".
std::string read_picture(const std::string& path) {
    core::Fd f = core::open_for_reading(path);
    struct stat st;
    if (::fstat(f.get(), &st) != 0) throw numbered_os_error();
    if (S_ISDIR(st.st_mode)) throw numbered_os_error(EISDIR);
    if (static_cast<uint64_t>(st.st_size) > kAttachmentLimit) throw Error("larger than 5 MB");
    // One byte more than allowed tells a file that grew since.
    std::string bytes = core::read_at(f.get(), 0, static_cast<size_t>(kAttachmentLimit) + 1);
    if (bytes.size() > kAttachmentLimit) throw Error("larger than 5 MB");
    return bytes;
}

}  // namespace

asio::awaitable<json::Value> read_attachment(AppState& state, std::string path) {
    std::optional<std::string_view> type = picture_type(path);
    if (!type) throw Error("not an image");
    const std::string media_type(*type);
    auto work = [&state, path = std::move(path)] {
        check_attachment_place(state, path);
        return read_picture(path);
    };
    std::string bytes = co_await core::run_blocking(std::move(work));
    json::Object out;
    out.set("data", protocol::base64_encode(bytes));
    out.set("media_type", media_type);
    co_return json::Value(std::move(out));
}

asio::awaitable<std::vector<std::string>> pick_files_with(AppState& state, platform::FileDialogs& dialogs) {
    std::function<void(std::function<void(std::vector<std::string>)>)> show =
        [&dialogs](std::function<void(std::vector<std::string>)> done) { dialogs.open_files(std::move(done)); };
    std::vector<std::string> paths = co_await on_main_thread<std::vector<std::string>>(std::move(show));
    remember_picked_paths(state, paths);
    std::vector<std::string> out;
    out.reserve(paths.size());
    for (const auto& p : paths) out.push_back(protocol::lossy_utf8(p));
    co_return out;
}

asio::awaitable<std::optional<std::string>> pick_folder_with(platform::FileDialogs& dialogs) {
    std::function<void(std::function<void(std::optional<std::string>)>)> show =
        [&dialogs](std::function<void(std::optional<std::string>)> done) { dialogs.open_folder(std::move(done)); };
    std::optional<std::string> folder = co_await on_main_thread<std::optional<std::string>>(std::move(show));
    if (!folder) co_return std::nullopt;
    co_return protocol::lossy_utf8(*folder);
}

namespace {

asio::awaitable<std::vector<std::string>> pick_files(AppState& state) {
    co_return co_await pick_files_with(state, platform::desktop_file_dialogs());
}

asio::awaitable<std::optional<std::string>> pick_folder() {
    co_return co_await pick_folder_with(platform::desktop_file_dialogs());
}

}  // namespace

void add_picked_file_commands(CommandTable& table) {
    table.task("pick_files", {}, pick_files);
    table.task("pick_folder", {}, pick_folder);
    table.at_once("file_stat", {"path"}, file_stat, OsWording::Numbered);
    table.at_once("file_read", {"path", "offset", "len"}, file_read, OsWording::Numbered);
    table.task("read_attachment", {"path"}, read_attachment, OsWording::Numbered);
}

}  // namespace varnel::desktop::commands
