/*
 * Turns GTK's drag signals on a view into the enter, leave and drop callbacks. `take_drops` ties
 * one `DropState` to the view and passes it to four signal handlers. A drop takes two steps:
 * `on_drop` asks the source for its URI list, and `on_data` later receives it, has `dropped_paths`
 * parse it and calls the drop callback. Drags that offer no URI list are left to the view's other
 * handlers.
 */
#include "desktop/shell/drops.hpp"

#include "protocol/ascii.hpp"
#include "protocol/hex.hpp"

namespace varnel::desktop::shell {

namespace {

// One line's local path, or empty.
std::string local_path(std::string_view uri) {
    size_t colon = uri.find(':');
    if (colon == std::string_view::npos || !protocol::equal_ignoring_ascii_case(uri.substr(0, colon), "file")) return {};
    std::string_view rest = uri.substr(colon + 1);
    if (rest.substr(0, 2) == "//") {
        rest.remove_prefix(2);
        size_t slash = rest.find('/');
        if (slash == std::string_view::npos) return {};
        std::string_view host = rest.substr(0, slash);
        if (!host.empty() && !protocol::equal_ignoring_ascii_case(host, "localhost")) return {};
        rest = rest.substr(slash);
    }
    if (rest.empty() || rest.front() != '/') return {};
    std::string path;
    for (size_t i = 0; i < rest.size(); ++i) {
        // "%20" becomes 2 * 16 + 0 = 32, a space. A "%" without two hex digits after it is kept as
        // it stands.
        if (rest[i] == '%' && i + 2 < rest.size()) {
            int hi = protocol::hex_digit_value(rest[i + 1]), lo = protocol::hex_digit_value(rest[i + 2]);
            if (hi >= 0 && lo >= 0) {
                char c = static_cast<char>(hi * 16 + lo);
                if (c == '\0') return {};
                path.push_back(c);
                i += 2;
                continue;
            }
        }
        path.push_back(rest[i]);
    }
    return path;
}

struct DropState {
    DropHandlers handlers;
    bool inside = false;         // between the first motion and the leave
    bool awaiting_data = false;  // a drop asked for its list
};

GdkAtom uri_list_atom() { return gdk_atom_intern_static_string("text/uri-list"); }

bool carries_files(GdkDragContext* context) {
    for (GList* t = gdk_drag_context_list_targets(context); t; t = t->next) {
        if (GDK_POINTER_TO_ATOM(t->data) == uri_list_atom()) return true;
    }
    return false;
}

// Motion signals repeat during a drag, so `inside` limits `enter` to the first. Returning TRUE
// claims the drag and ends the emission.
gboolean on_motion(GtkWidget*, GdkDragContext* context, gint, gint, guint time, gpointer data) {
    auto* s = static_cast<DropState*>(data);
    if (!carries_files(context)) return FALSE;
    if (!s->inside) {
        s->inside = true;
        if (s->handlers.enter) s->handlers.enter();
    }
    gdk_drag_status(context, GDK_ACTION_COPY, time);
    return TRUE;
}

void on_leave(GtkWidget* widget, GdkDragContext* context, guint, gpointer data) {
    auto* s = static_cast<DropState*>(data);
    if (!carries_files(context)) return;
    if (s->inside) {
        s->inside = false;
        if (s->handlers.leave) s->handlers.leave();
    }
    // This signal has no return value that could end its emission, so it is stopped by name.
    g_signal_stop_emission_by_name(widget, "drag-leave");
}

gboolean on_drop(GtkWidget* widget, GdkDragContext* context, gint, gint, guint time, gpointer data) {
    auto* s = static_cast<DropState*>(data);
    if (!carries_files(context)) return FALSE;
    // Set before the request, so that `on_data` recognises the reply however soon it comes.
    s->awaiting_data = true;
    gtk_drag_get_data(widget, context, uri_list_atom(), time);
    return TRUE;
}

void on_data(GtkWidget* widget, GdkDragContext* context, gint, gint, GtkSelectionData* selection, guint, guint time,
             gpointer data) {
    auto* s = static_cast<DropState*>(data);
    // Data that `on_drop` did not ask for passes through to the other handlers.
    if (!s->awaiting_data) return;
    s->awaiting_data = false;
    g_signal_stop_emission_by_name(widget, "drag-data-received");
    std::string list;
    // A failed transfer has length -1, which must not reach the cast to `size_t`. The list then
    // stays empty, and `drop` still runs with no paths.
    if (selection && gtk_selection_data_get_length(selection) > 0) {
        const guchar* bytes = gtk_selection_data_get_data(selection);
        list.assign(reinterpret_cast<const char*>(bytes), static_cast<size_t>(gtk_selection_data_get_length(selection)));
    }
    gtk_drag_finish(context, TRUE, FALSE, time);
    // If a leave signal already came, `inside` is false and `leave` is not called twice. Otherwise
    // it is called here, ahead of `drop`.
    if (s->inside) {
        s->inside = false;
        if (s->handlers.leave) s->handlers.leave();
    }
    if (s->handlers.drop) s->handlers.drop(dropped_paths(list));
}

}  // namespace

std::vector<std::string> dropped_paths(std::string_view uri_list) {
    std::vector<std::string> out;
    size_t start = 0;
    while (start <= uri_list.size()) {
        size_t end = uri_list.find('\n', start);
        if (end == std::string_view::npos) end = uri_list.size();
        std::string_view line = uri_list.substr(start, end - start);
        while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\t' || line.back() == '\0'))
            line.remove_suffix(1);
        while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
        if (!line.empty() && line.front() != '#') {
            std::string path = local_path(line);
            if (!path.empty()) out.push_back(std::move(path));
        }
        if (end == uri_list.size()) break;
        start = end + 1;
    }
    return out;
}

void take_drops(GtkWidget* view, DropHandlers handlers) {
    auto* state = new DropState{std::move(handlers)};
    // The view owns the state and deletes it with itself. Call this once per view: setting the key
    // again would delete the state that the earlier connections still use.
    g_object_set_data_full(G_OBJECT(view), "varnel-drops", state,
                           [](gpointer p) { delete static_cast<DropState*>(p); });
    // Connected before WebKit's own class handlers run.
    g_signal_connect(view, "drag-motion", G_CALLBACK(&on_motion), state);
    g_signal_connect(view, "drag-leave", G_CALLBACK(&on_leave), state);
    g_signal_connect(view, "drag-drop", G_CALLBACK(&on_drop), state);
    g_signal_connect(view, "drag-data-received", G_CALLBACK(&on_data), state);
}

}  // namespace varnel::desktop::shell
