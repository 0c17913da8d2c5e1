#include "desktop/platform/programs.hpp"

#include <gio/gio.h>
#include <unistd.h>

#include "core/platform/reaper.hpp"
#include "protocol/error.hpp"

namespace varnel::desktop::platform {

namespace {

// Runs in the started program before it executes: away from our terminal
// and our process group, so our signals and exit leave it alone.
void leave_our_session(gpointer) { ::setsid(); }

// A path has no scheme; anything with one is a link already.
bool is_link(const std::string& target) {
    return !target.empty() && target.front() != '/' && g_uri_peek_scheme(target.c_str()) != nullptr;
}

std::string uri_for(const std::string& target) {
    if (is_link(target)) return target;
    GFile* file = g_file_new_for_path(target.c_str());
    char* uri = g_file_get_uri(file);
    std::string out = uri;
    g_free(uri);
    g_object_unref(file);
    return out;
}

}  // namespace

void open_with_shell(std::string_view target) {
    const std::string text(target);
    const std::string uri = uri_for(text);
    GError* error = nullptr;
    if (g_app_info_launch_default_for_uri(uri.c_str(), nullptr, &error)) return;
    // A link may be signed (a renewal, an invoice) and the error is shown:
    // it names no link, and the desktop's message, which may quote it, is
    // not passed on. A path is no secret and keeps the desktop's words.
    std::string message = is_link(text) ? "cannot open the link" : error ? error->message : "cannot open " + text;
    g_clear_error(&error);
    throw Error(std::move(message));
}

bool start_detached(const std::vector<std::string>& argv) {
    try {
        spawn_detached(argv);
        return true;
    } catch (const Error&) {
        return false;
    }
}

void spawn_detached(const std::vector<std::string>& argv) {
    if (argv.empty()) throw Error("nothing to start");
    std::vector<char*> args;
    args.reserve(argv.size() + 1);
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    GError* error = nullptr;
    // Without G_SPAWN_DO_NOT_REAP_CHILD GLib starts the program through a
    // short-lived intermediate process that it reaps at once, and gives the
    // program's own pid. As the subreaper of what we start we inherit the
    // program, so its group (its own, after setsid) is handed to our reaper.
    const auto flags = static_cast<GSpawnFlags>(G_SPAWN_SEARCH_PATH | G_SPAWN_CHILD_INHERITS_STDIN);
    GPid pid = 0;
    if (g_spawn_async(nullptr, args.data(), nullptr, flags, leave_our_session, nullptr, &pid, &error)) {
        core::adopt_process_group(pid);
        return;
    }
    std::string message = error ? error->message : "cannot start " + argv.front();
    g_clear_error(&error);
    throw Error(std::move(message));
}

}  // namespace varnel::desktop::platform
