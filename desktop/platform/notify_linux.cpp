/*
 * Sends a notification through libnotify with one lock held from initialisation to the server's
 * answer, so concurrent callers wait for each other. The server's capabilities are asked anew for
 * each notification and decide whether the body is escaped.
 */
#include "desktop/platform/notify.hpp"

#include <libnotify/notify.h>

#include <mutex>

namespace varnel::desktop::platform {

namespace {

std::mutex g_notify_mutex;  // libnotify keeps process-wide state

bool server_has(const char* capability) {
    GList* caps = notify_get_server_caps();
    bool found = false;
    for (GList* c = caps; c; c = c->next)
        if (g_strcmp0(static_cast<const char*>(c->data), capability) == 0) found = true;
    // The caller owns both the list and its strings; a null list, as when the server does not
    // answer, is simply empty.
    g_list_free_full(caps, g_free);
    return found;
}

// The four escapes of the server's markup, "&" first.
std::string markup_escaped(const std::string& text) {
    std::string out;
    // One pass over the input never escapes its own output: "a<b & c" becomes "a&lt;b &amp; c".
    for (char c : text) {
        switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '\'': out += "&apos;"; break;
            default: out += c;
        }
    }
    return out;
}

}  // namespace

bool show_notification(const std::string& summary, const std::string& body, bool sound) {
    std::lock_guard lock(g_notify_mutex);
    // Initialised on first use; after a failure the next call tries again.
    if (!notify_is_initted() && !notify_init(kNotifierName)) return false;
    const std::string shown_body = server_has("body-markup") ? markup_escaped(body) : body;
    NotifyNotification* n = notify_notification_new(summary.c_str(), shown_body.c_str(), nullptr);
    if (!sound) notify_notification_set_hint(n, "suppress-sound", g_variant_new_boolean(TRUE));
    GError* error = nullptr;
    bool shown = notify_notification_show(n, &error);
    g_clear_error(&error);
    g_object_unref(n);
    return shown;
}

}  // namespace varnel::desktop::platform
