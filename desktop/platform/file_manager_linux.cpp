/*
 * Shows a file in the desktop's file manager, with two ways to get there. When the session bus
 * has, or can start, the file manager service, an asynchronous call asks it to show the file, and
 * the outcome arrives later in a callback. Without a bus or such a service, the folder is opened
 * at once, and a failure reaches the caller as an exception. When the asynchronous call fails, the
 * same folder opening runs from the callback, but its errors end there.
 */
#include "desktop/platform/file_manager.hpp"

#include <gio/gio.h>

#include <memory>
#include <string>
#include <string_view>

#include "protocol/error.hpp"

namespace varnel::desktop::platform {

namespace {

constexpr const char* kFileManager = "org.freedesktop.FileManager1";
// The bus daemon answers these at once; the bound only keeps a wedged one
// from holding the window.
constexpr int kBusQueryMs = 2000;

// Travels through GLib's untyped user data from the call to its callback, which deletes it.
struct Request {
    std::string file;
    std::string uri;
};

// The folder with the desktop's handler for folders: "no file manager" when
// there is none, the launcher's own text when it cannot be started.
void open_folder_of(const std::string& file) {
    GFile* folder = g_file_new_for_path(std::filesystem::path(file).parent_path().c_str());
    GAppInfo* handler = g_file_query_default_handler(folder, nullptr, nullptr);
    if (!handler) {
        g_object_unref(folder);
        throw Error("no file manager to show " + file);
    }
    // The list only borrows the folder, so the list and the folder are released separately, after
    // the launch.
    GList* files = g_list_append(nullptr, folder);
    GError* error = nullptr;
    bool started = g_app_info_launch(handler, files, nullptr, &error);
    g_list_free(files);
    g_object_unref(folder);
    g_object_unref(handler);
    if (started) return;
    // Copied before g_clear_error frees the text it comes from.
    std::string message = error ? error->message : "cannot open the folder of " + file;
    g_clear_error(&error);
    throw Error(std::move(message));
}

// A failed call, a timeout and a reply of another type all count as "no". A floating `args` is
// consumed by the call, so callers don't release it.
bool answers_bool(GDBusConnection* bus, const char* method, GVariant* args) {
    GVariant* reply = g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                  "org.freedesktop.DBus", method, args, G_VARIANT_TYPE("(b)"),
                                                  G_DBUS_CALL_FLAGS_NONE, kBusQueryMs, nullptr, nullptr);
    if (!reply) return false;
    gboolean yes = FALSE;
    g_variant_get(reply, "(b)", &yes);
    g_variant_unref(reply);
    return yes;
}

// Running now, or startable by the bus on the first call.
bool file_manager_on_bus(GDBusConnection* bus) {
    // Asked first because a running service need not be in the activatable list, and a yes saves
    // the second query.
    if (answers_bool(bus, "NameHasOwner", g_variant_new("(s)", kFileManager))) return true;
    GVariant* reply = g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                  "org.freedesktop.DBus", "ListActivatableNames", nullptr,
                                                  G_VARIANT_TYPE("(as)"), G_DBUS_CALL_FLAGS_NONE, kBusQueryMs,
                                                  nullptr, nullptr);
    if (!reply) return false;
    GVariantIter* names = nullptr;
    g_variant_get(reply, "(as)", &names);
    bool found = false;
    // "&s" lends a pointer into the reply instead of copying, so the reply must outlive the loop.
    const char* name = nullptr;
    while (!found && g_variant_iter_next(names, "&s", &name)) found = std::string_view(name) == kFileManager;
    g_variant_iter_free(names);
    g_variant_unref(reply);
    return found;
}

void on_shown(GObject* bus, GAsyncResult* res, gpointer data) {
    std::unique_ptr<Request> r(static_cast<Request*>(data));
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(bus), res, &error);
    if (reply) {
        g_variant_unref(reply);
        return;
    }
    g_error_free(error);
    // GLib calls this function from C code, which an exception must not cross.
    try {
        open_folder_of(r->file);
    } catch (const Error&) {
        // The caller has its answer already; nobody is left to tell.
    }
}

}  // namespace

void show_in_file_manager(const std::filesystem::path& file) {
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    if (!bus || !file_manager_on_bus(bus)) {
        if (bus) g_object_unref(bus);
        open_folder_of(file.string());
        return;
    }
    auto r = std::make_unique<Request>();
    r->file = file.string();
    GFile* g = g_file_new_for_path(file.c_str());
    char* uri = g_file_get_uri(g);
    r->uri = uri;
    g_free(uri);
    g_object_unref(g);
    // GVariant's "^as" reads up to the null entry and copies the strings while the argument is
    // built.
    const char* uris[] = {r->uri.c_str(), nullptr};
    g_dbus_connection_call(bus, kFileManager, "/org/freedesktop/FileManager1", kFileManager, "ShowItems",
                           g_variant_new("(^ass)", uris, ""), nullptr, G_DBUS_CALL_FLAGS_NONE, -1, nullptr, on_shown,
                           r.release());
    // The pending call holds its own reference to the connection, so ours can go before the answer
    // comes.
    g_object_unref(bus);
}

}  // namespace varnel::desktop::platform
