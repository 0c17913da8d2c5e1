#pragma once
// The self-updater's commands: download, check and start the installer of
// the kept release (apply_update), or check a file the owner fetched himself
// (verify_download).
//
// Threads: apply_update is a task on the runtime; the download, the folder
// work and the hashing run on the blocking pool, and the exit is asked of the
// main thread. verify_download answers at once on the main thread.
#include <boost/asio/awaitable.hpp>
#include <filesystem>
#include <string>

#include "core/session/release_notice.hpp"
#include "desktop/commands/application.hpp"
#include "desktop/platform/fetch.hpp"

namespace varnel::desktop::inline commands {

struct UpdateOptions {
    platform::FetchLimits fetch{std::chrono::seconds(600), 10};
    // What the installer's script starts again once the installer is done;
    // empty: this program's own executable.
    std::filesystem::path restart;
};

// Downloads the kept release's installer for this platform into
// "quarn-update-{version}" in our private cache folder, checks its SHA-256
// against the signed manifest, starts it detached ("--silent"; then this
// program again) and asks the application to exit with 0. Throws
// varnel::Error: "no verified update", "the release has no build for {}",
// "updates are only fetched over HTTPS" (before any folder is made), the
// client's or the system's text, check_update_file's texts.
boost::asio::awaitable<void> apply_update(Application& app);
boost::asio::awaitable<void> apply_update_with(Application& app, UpdateOptions options);

// The download and check of apply_update, blocking (the blocking pool's):
// gives the checked installer's path.
std::filesystem::path download_update(const core::Manifest& m, const platform::FetchLimits& limits);

// The private folder our downloads go in: $XDG_CACHE_HOME/<identifier> (or
// ~/.cache/<identifier>), created 0700 and checked to be our own folder, not
// a link, and closed to others.
std::filesystem::path private_cache_folder();

// Starts `installer --silent` and then `restart`, two seconds after we are
// gone, through a fixed script that takes both as arguments; in a session of
// its own, not waited for. Throws the system's text when it cannot start.
void start_installer(const std::filesystem::path& installer, const std::filesystem::path& restart);

std::string verify_download(std::string path);

}  // namespace varnel::desktop::commands
