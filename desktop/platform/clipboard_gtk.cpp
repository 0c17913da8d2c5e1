/*
 * Asks GTK for the clipboard's text and returns, keeping the callback on the heap until GTK
 * delivers the answer.
 */
#include "desktop/platform/clipboard.hpp"

#include <gtk/gtk.h>

#include <memory>
#include <utility>

namespace varnel::desktop::platform {

void request_clipboard_text(std::function<void(std::optional<std::string>)> done) {
    GdkDisplay* display = gdk_display_get_default();
    if (!display) {
        done(std::nullopt);
        return;
    }
    using Done = std::function<void(std::optional<std::string>)>;
    // Never gtk_clipboard_wait_for_text: its nested loop would run other
    // calls inside this one.
    gtk_clipboard_request_text(
        gtk_clipboard_get_for_display(display, GDK_SELECTION_CLIPBOARD),
        +[](GtkClipboard*, const gchar* text, gpointer data) {
            // Takes ownership of the `Done` allocated below, so it is freed after its one call.
            // Null text becomes nullopt, while an empty string stays a value.
            std::unique_ptr<Done> d(static_cast<Done*>(data));
            (*d)(text ? std::optional<std::string>(text) : std::nullopt);
        },
        new Done(std::move(done)));
}

}  // namespace varnel::desktop::platform
