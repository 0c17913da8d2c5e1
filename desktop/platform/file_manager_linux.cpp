#include "desktop/platform/file_manager.hpp"

#include <gio/gio.h>

#include <memory>
#include <string>

#include "desktop/platform/launch.hpp"
#include "protocol/error.hpp"

namespace varnel::desktop::platform {

namespace {

struct Request {
    std::string file;
    std::string uri;
};

void open_folder_of(const Request& r) {
    try {
        open_with_shell(std::filesystem::path(r.file).parent_path().string());
    } catch (const Error&) {
        // The caller has its answer already; nobody is left to tell.
    }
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
    open_folder_of(*r);
}

void on_bus(GObject*, GAsyncResult* res, gpointer data) {
    std::unique_ptr<Request> r(static_cast<Request*>(data));
    GDBusConnection* bus = g_bus_get_finish(res, nullptr);
    if (!bus) {
        open_folder_of(*r);
        return;
    }
    const char* uris[] = {r->uri.c_str(), nullptr};
    g_dbus_connection_call(bus, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
                           "org.freedesktop.FileManager1", "ShowItems", g_variant_new("(^ass)", uris, ""), nullptr,
                           G_DBUS_CALL_FLAGS_NONE, -1, nullptr, on_shown, r.release());
    g_object_unref(bus);
}

}  // namespace

void show_in_file_manager(const std::filesystem::path& file) {
    auto r = std::make_unique<Request>();
    r->file = file.string();
    GFile* g = g_file_new_for_path(file.c_str());
    char* uri = g_file_get_uri(g);
    r->uri = uri;
    g_free(uri);
    g_object_unref(g);
    g_bus_get(G_BUS_TYPE_SESSION, nullptr, on_bus, r.release());
}

}  // namespace varnel::desktop::platform
