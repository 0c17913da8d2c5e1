#include "desktop/platform/dialogs.hpp"

#include <gtk/gtk.h>

#include <memory>
#include <utility>

namespace varnel::desktop::platform {

namespace {

// The application's window the dialog belongs to: the one the user worked in
// last. None for a program without a window.
GtkWindow* application_window() {
    GApplication* app = g_application_get_default();
    if (!app || !GTK_IS_APPLICATION(app)) return nullptr;
    return gtk_application_get_active_window(GTK_APPLICATION(app));
}

// The local paths of what the chooser holds; entries without one are left out.
std::vector<std::string> chosen_paths(GtkFileChooser* chooser) {
    std::vector<std::string> out;
    GSList* files = gtk_file_chooser_get_files(chooser);
    for (GSList* f = files; f; f = f->next) {
        if (char* path = g_file_get_path(G_FILE(f->data))) {
            out.emplace_back(path);
            g_free(path);
        }
    }
    g_slist_free_full(files, g_object_unref);
    return out;
}

using Answer = std::function<void(GtkFileChooser*, bool accepted)>;

// Shows a chooser of `action` and hands it to `answer` when the user closes
// it. Never a nested loop: the "response" signal carries the answer.
void show(GtkFileChooserAction action, const std::function<void(GtkFileChooser*)>& configure, Answer answer) {
    if (!gdk_display_get_default()) {
        answer(nullptr, false);
        return;
    }
    GtkFileChooserNative* native = gtk_file_chooser_native_new(nullptr, application_window(), action, nullptr, nullptr);
    gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(native), TRUE);
    if (configure) configure(GTK_FILE_CHOOSER(native));
    auto* held = new Answer(std::move(answer));
    g_signal_connect_data(
        native, "response",
        G_CALLBACK(+[](GtkNativeDialog* dialog, gint response, gpointer data) {
            Answer* a = static_cast<Answer*>(data);
            (*a)(GTK_FILE_CHOOSER(dialog), response == GTK_RESPONSE_ACCEPT);
            // The "response" handler owns the dialog's last reference.
            g_object_unref(dialog);
        }),
        held, +[](gpointer data, GClosure*) { delete static_cast<Answer*>(data); }, GConnectFlags(0));
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(native));
}

std::optional<std::string> first_path(GtkFileChooser* chooser, bool accepted) {
    if (!accepted || !chooser) return std::nullopt;
    std::vector<std::string> paths = chosen_paths(chooser);
    if (paths.empty()) return std::nullopt;
    return std::move(paths.front());
}

class GtkDialogs final : public FileDialogs {
public:
    void open_files(std::function<void(std::vector<std::string>)> done) override {
        show(
            GTK_FILE_CHOOSER_ACTION_OPEN, [](GtkFileChooser* c) { gtk_file_chooser_set_select_multiple(c, TRUE); },
            [done = std::move(done)](GtkFileChooser* c, bool accepted) {
                done(accepted && c ? chosen_paths(c) : std::vector<std::string>{});
            });
    }

    void open_folder(std::function<void(std::optional<std::string>)> done) override {
        show(GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, nullptr,
             [done = std::move(done)](GtkFileChooser* c, bool accepted) { done(first_path(c, accepted)); });
    }

    void save_file(const std::string& suggested_name, const SaveFilter& filter,
                   std::function<void(std::optional<std::string>)> done) override {
        show(
            GTK_FILE_CHOOSER_ACTION_SAVE,
            [&](GtkFileChooser* c) {
                gtk_file_chooser_set_do_overwrite_confirmation(c, TRUE);
                GtkFileFilter* f = gtk_file_filter_new();
                gtk_file_filter_set_name(f, filter.name.c_str());
                gtk_file_filter_add_pattern(f, filter.pattern.c_str());
                gtk_file_chooser_add_filter(c, f);  // takes the floating reference
                gtk_file_chooser_set_current_name(c, suggested_name.c_str());
            },
            [done = std::move(done)](GtkFileChooser* c, bool accepted) { done(first_path(c, accepted)); });
    }
};

}  // namespace

FileDialogs& desktop_file_dialogs() {
    static GtkDialogs dialogs;
    return dialogs;
}

}  // namespace varnel::desktop::platform
