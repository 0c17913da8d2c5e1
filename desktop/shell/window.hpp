#pragma once
// The window "main": a GTK window holding the web view that shows the
// embedded page, with the page's storage kept under the application's local
// folder.
//
// Threads: main thread only (GTK). Lifetime: made in the application's
// start-up, destroyed with its GTK window (a close without keep-running, or
// the automation driver closing the view); `gtk()` and `view()` are null after.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <functional>
#include <string>

#include "desktop/shell/context.hpp"

namespace varnel::desktop::shell {

struct WindowOptions {
    // Driven by WebKitWebDriver: automation allowed, the driver's session gets
    // our view, the view's close destroys the window, and we load nothing
    // ourselves (the driver navigates).
    bool automation = false;
    // Asked on every close request: true hides the window instead of closing it.
    std::function<bool()> hide_on_close;
    // Called once, when the GTK window is gone.
    std::function<void()> on_destroyed;
};

class MainWindow {
public:
    MainWindow(GtkApplication* app, const ShellContext& context, WindowOptions options);
    MainWindow(const MainWindow&) = delete;
    MainWindow& operator=(const MainWindow&) = delete;
    ~MainWindow();

    GtkWindow* gtk() const { return window_; }
    WebKitWebView* view() const { return view_; }
    WebKitUserContentManager* content_manager() const { return content_; }
    // Holds the view; a menu bar the page sets goes above it.
    GtkBox* menu_slot() const { return window_ ? box_ : nullptr; }
    const std::string& label() const { return label_; }

    // Loads the entry page (not under automation).
    void load_page();
    // Out of the minimised state, shown, and given the focus; errors ignored.
    void bring_back();

private:
    static void on_asset_request(WebKitURISchemeRequest* request, gpointer self);
    static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer self);
    static void on_destroy(GtkWidget*, gpointer self);
    static void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer self);
    static WebKitWebView* on_create_web_view(WebKitAutomationSession*, gpointer self);
    static void on_view_close(WebKitWebView*, gpointer self);

    const ShellContext& context_;
    WindowOptions options_;
    std::string label_;
    WebKitWebContext* web_context_ = nullptr;
    WebKitUserContentManager* content_ = nullptr;
    GtkWindow* window_ = nullptr;
    WebKitWebView* view_ = nullptr;
    GtkBox* box_ = nullptr;
};

}  // namespace varnel::desktop::shell
