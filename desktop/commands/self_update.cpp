/*
 * Fetches the installer of the verified release, checks it, and hands over to a detached shell
 * script that runs it and then starts a program again. The path runs from the manifest through an
 * artifact for this platform and a private folder to a checked file, and only then to the
 * installer and the exit request. Any step that throws ends the chain, so a failed download or
 * check leaves the application running. Blocking work is passed to the pool as one callable, and
 * the coroutine resumes with the file's path.
 */
#include "desktop/commands/self_update.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "core/base/runtime.hpp"
#include "core/platform/files.hpp"
#include "core/platform/os_error.hpp"
#include "core/session/keystore.hpp"
#include "core/session/release_notice.hpp"
#include "desktop/commands/commands.hpp"
#include "desktop/commands/main_thread.hpp"
#include "desktop/platform/programs.hpp"
#include "protocol/error.hpp"

namespace varnel::desktop::inline commands {

namespace asio = boost::asio;
namespace fs = std::filesystem;
using core::Fd;

namespace {

// Runs with $0 = the installer and $1 = the program to start again: the
// paths stay arguments, never script text.
constexpr const char* kInstallerScript = "sleep 2; \"$0\" --silent; exec \"$1\"";

// A folder only we may change: ours, a real folder (not a link), closed to others.
void check_private(const fs::path& folder) {
    // lstat looks at the entry itself, so a link to a folder fails the S_ISDIR test. The mask 077
    // covers group and others: mode 0700 passes, while 0750 leaves 050 and is refused.
    struct stat st;
    if (::lstat(folder.c_str(), &st) != 0) throw numbered_os_error();
    if (!S_ISDIR(st.st_mode) || st.st_uid != ::geteuid() || (st.st_mode & 077) != 0)
        throw Error("the folder " + folder.string() + " is not a private folder of ours");
}

// EEXIST is accepted so that a later run can reuse the folder; the check then runs in both cases,
// because an existing entry may be a file, a link or another user's folder.
void make_private_folder(const fs::path& folder) {
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) throw numbered_os_error();
    check_private(folder);
}

// The installer's file name from its url; a name that would leave the folder becomes "update.bin".
std::string file_name_of(const std::string& url) {
    std::string name = url.substr(url.rfind('/') + 1);
    return name.empty() || name == ".." || name == "." ? "update.bin" : name;
}

fs::path own_executable() {
    std::error_code ec;
    fs::path self = fs::read_symlink("/proc/self/exe", ec);
    if (ec) throw Error(ec.message());
    return self;
}

}  // namespace

fs::path private_cache_folder() {
    fs::path base;
    const char* cache = std::getenv("XDG_CACHE_HOME");
    const char* home = std::getenv("HOME");
    // A relative XDG_CACHE_HOME is passed over in favour of HOME, so the result never depends on
    // the working folder.
    if (cache && cache[0] == '/') base = cache;
    else if (home && home[0] == '/') base = fs::path(home) / ".cache";
    else throw Error("no home folder for the application's cache");
    std::error_code ec;
    fs::create_directories(base, ec);
    if (ec) throw Error(ec.message());
    fs::path ours = base / std::string(core::kApplicationIdentifier);
    make_private_folder(ours);
    return ours;
}

void start_installer(const fs::path& installer, const fs::path& restart) {
    // With "-c", sh takes the argument after the script as $0 and the next as $1, so this order
    // must match kInstallerScript.
    platform::spawn_detached({"/bin/sh", "-c", kInstallerScript, installer.string(), restart.string()});
}

fs::path download_update(const core::Manifest& m, const platform::FetchLimits& limits) {
    std::optional<core::Artifact> artifact = core::pick_release_artifact(m);
    if (!artifact) throw Error("the release has no build for " + std::string(core::release_platform()));
    const std::string& url = artifact->url;
    if (!url.starts_with("https://")) throw Error("updates are only fetched over HTTPS");
    const fs::path folder = private_cache_folder() / ("quarn-update-" + m.version);
    make_private_folder(folder);
    const fs::path file = folder / file_name_of(url);
    // A fresh file of our own: a link or a file someone left there is not written through.
    if (::unlink(file.c_str()) != 0 && errno != ENOENT) throw numbered_os_error();
    // O_EXCL makes the open fail if the name has reappeared since the unlink. The owner's execute
    // bit is needed because the script runs this file directly.
    Fd out(::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0700));
    if (!out) throw numbered_os_error();
    // Streamed to disk: an installer of any size costs no memory.
    try {
        platform::fetch_https(url, limits, true, [&out](std::string_view piece) { core::write_all(out.get(), piece); });
        // Closed before the check and the start: Linux refuses to execute a file that is still
        // open for writing.
        core::sync_and_close(out);
    } catch (const core::OsError& e) {
        throw numbered_os_error(e.code());
    }
    core::check_update_file(file, m);
    return file;
}

asio::awaitable<void> apply_update(Application& app) { co_await apply_update_with(app, UpdateOptions{}); }

asio::awaitable<void> apply_update_with(Application& app, UpdateOptions options) {
    std::optional<core::Manifest> manifest = core::verified_release();
    if (!manifest) throw Error("no verified update");
    std::optional<core::Artifact> artifact = core::pick_release_artifact(*manifest);
    if (!artifact) throw Error("the release has no build for " + std::string(core::release_platform()));
    if (!artifact->url.starts_with("https://")) throw Error("updates are only fetched over HTTPS");

    // The callable owns copies of the manifest and limits, so the pool thread borrows nothing from
    // this coroutine's frame.
    auto download = [m = *manifest, limits = options.fetch] { return download_update(m, limits); };
    fs::path installer = co_await core::run_blocking(std::move(download));
    // The restart path is settled before the installer is started, so a failure to read it starts
    // nothing.
    start_installer(installer, options.restart.empty() ? own_executable() : options.restart);
    run_on_main_thread([&app] { app.exit(0); });
}

std::string verify_download(std::string path) { return core::verified_update_file(path); }

void add_update_commands(CommandTable& table) {
    table.task("apply_update", {}, apply_update);
    table.at_once("verify_download", {"path"}, verify_download);
}

}  // namespace varnel::desktop::commands
