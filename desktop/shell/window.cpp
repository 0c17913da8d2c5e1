/*
 * Builds the GTK window with a WebKit view inside it, and answers the page's requests for the
 * asset scheme out of the assets in the shell context. The constructor prepares the web context
 * first, then the view, then the window around it; navigation starts separately in load_page().
 * GTK and WebKit call back into static functions that get the object as their data pointer, so it
 * must stay alive and in place while those callbacks can fire. Once the GTK window is destroyed,
 * on_destroy clears the window, view and box pointers, which load_page() and bring_back() test
 * before use.
 */
#include "desktop/shell/window.hpp"

#include <libsoup/soup.h>

#include <memory>

#include "desktop/platform/known_folders.hpp"

namespace varnel::desktop::shell {

namespace {

// The pixels are 8-bit RGBA with no padding between rows, so a 32 pixel wide icon has a row stride
// of 128 bytes. g_bytes_new copies them and the pixbuf holds its own reference to that copy, so
// the icon need not outlive the result. The caller owns the pixbuf.
GdkPixbuf* pixbuf_of(const WindowIcon& icon) {
    GBytes* bytes = g_bytes_new(icon.rgba.data(), icon.rgba.size());
    GdkPixbuf* pb = gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8, icon.width, icon.height, icon.width * 4);
    g_bytes_unref(bytes);
    return pb;
}

// Storage that outlives the run: the page keeps its preferences, drafts and
// history in local storage. Without a resolvable folder WebKit's default place.
WebKitWebsiteDataManager* data_manager(const std::string& identifier) {
    auto local = platform::known_folder(platform::KnownFolder::AppLocalData, identifier);
    auto cache = platform::known_folder(platform::KnownFolder::AppCache, identifier);
    // Both folders must resolve: with only one of them, neither is used, so data and cache are not
    // split between our place and WebKit's.
    if (!local || !cache) return webkit_website_data_manager_new(nullptr);
    return webkit_website_data_manager_new("base-data-directory", local->c_str(), "base-cache-directory",
                                           cache->c_str(), nullptr);
}

}  // namespace

MainWindow::MainWindow(GtkApplication* app, const ShellContext& context, WindowOptions options)
    : context_(context), options_(std::move(options)) {
    // front() needs at least one configured window; an empty list is undefined behaviour here.
    const WindowSettings& settings = context_.config.windows.front();
    label_ = settings.label;

    WebKitWebsiteDataManager* manager = data_manager(context_.config.identifier);
    web_context_ = webkit_web_context_new_with_website_data_manager(manager);
    g_object_unref(manager);
    // This must come before the first load, or WebKit would not know the scheme of the page's
    // address.
    webkit_web_context_register_uri_scheme(web_context_, std::string(kAssetScheme).c_str(), &on_asset_request, this,
                                           nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(web_context_);
    // Secure: `crypto.subtle` and the like need a secure context. CORS-enabled:
    // the page fetches its own files.
    webkit_security_manager_register_uri_scheme_as_secure(security, std::string(kAssetScheme).c_str());
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, std::string(kAssetScheme).c_str());
    if (options_.automation) {
        webkit_web_context_set_automation_allowed(web_context_, TRUE);
        g_signal_connect(web_context_, "automation-started", G_CALLBACK(&on_automation_started), this);
    }

    content_ = webkit_user_content_manager_new();
    WebKitSettings* view_settings = webkit_settings_new();
    webkit_settings_set_enable_javascript(view_settings, TRUE);
    // The context, content manager and automation flag can be set only while the view is
    // constructed, hence g_object_new with properties. The new view has a floating reference,
    // which the box takes over when the view is packed below; the destructor therefore does not
    // release it.
    view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_context_, "user-content-manager",
                                         content_, "settings", view_settings, "is-controlled-by-automation",
                                         options_.automation ? TRUE : FALSE, nullptr));
    g_object_unref(view_settings);
    if (options_.automation) g_signal_connect(view_, "close", G_CALLBACK(&on_view_close), this);

    GList* icons = nullptr;
    for (const WindowIcon& icon : context_.default_window_icons) {
        if (GdkPixbuf* pb = pixbuf_of(icon)) icons = g_list_append(icons, pb);
    }
    // GTK takes its own references to the icons, so the list and our references are released at
    // once. With no usable icon the default stays as it was.
    if (icons) {
        gtk_window_set_default_icon_list(icons);
        g_list_free_full(icons, g_object_unref);
    }

    window_ = GTK_WINDOW(gtk_application_window_new(app));
    gtk_window_set_title(window_, settings.title.c_str());
    gtk_window_set_default_size(window_, settings.width, settings.height);
    GdkGeometry geometry{};
    geometry.min_width = settings.min_width;
    geometry.min_height = settings.min_height;
    gtk_window_set_geometry_hints(window_, nullptr, &geometry, GDK_HINT_MIN_SIZE);
    gtk_window_set_resizable(window_, settings.resizable);
    gtk_window_set_decorated(window_, settings.decorated);
    box_ = GTK_BOX(gtk_box_new(GTK_ORIENTATION_VERTICAL, 0));
    // Packed at the end with expand and fill, the view gets the height left over by anything
    // packed at the start of the box.
    gtk_box_pack_end(box_, GTK_WIDGET(view_), TRUE, TRUE, 0);
    gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(box_));
    g_signal_connect(window_, "delete-event", G_CALLBACK(&on_delete), this);
    g_signal_connect(window_, "destroy", G_CALLBACK(&on_destroy), this);
    gtk_widget_show_all(GTK_WIDGET(window_));
}

MainWindow::~MainWindow() {
    // Our handlers are disconnected before the window is destroyed, so on_destroy does not run on
    // a half-destroyed object and on_destroyed is not called on this path. If the window went
    // first, window_ is already null.
    if (window_) {
        g_signal_handlers_disconnect_by_data(window_, this);
        gtk_widget_destroy(GTK_WIDGET(window_));
    }
    if (web_context_) {
        g_signal_handlers_disconnect_by_data(web_context_, this);
        g_object_unref(web_context_);
    }
    if (content_) g_object_unref(content_);
}

void MainWindow::load_page() {
    if (view_) webkit_web_view_load_uri(view_, std::string(kPageAddress).c_str());
}

void MainWindow::bring_back() {
    if (!window_) return;
    // Minimised and hidden are separate states, and on_delete may have hidden the window, so both
    // are undone before it is presented.
    gtk_window_deiconify(window_);
    gtk_widget_show(GTK_WIDGET(window_));
    gtk_window_present(window_);
}

void MainWindow::on_asset_request(WebKitURISchemeRequest* request, gpointer data) {
    auto* self = static_cast<MainWindow*>(data);
    AssetResponse r = serve_asset_request(self->context_.assets, webkit_uri_scheme_request_get_uri(request));
    auto* body = new std::string(std::move(r.body));
    // The bytes point into the heap string without a copy. The string is deleted when the last
    // reference to the bytes goes, which may be after this function returns, while WebKit still
    // reads the stream.
    GBytes* bytes = g_bytes_new_with_free_func(body->data(), body->size(),
                                               [](gpointer p) { delete static_cast<std::string*>(p); }, body);
    GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
    WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(bytes)));
    webkit_uri_scheme_response_set_status(response, static_cast<guint>(r.status), nullptr);
    webkit_uri_scheme_response_set_content_type(response, r.content_type.c_str());
    // The response's own content type alone leaves `fetch()` answers untyped:
    // it goes into the headers too.
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_append(headers, "Content-Type", r.content_type.c_str());
    for (const auto& [name, value] : r.headers) soup_message_headers_append(headers, name.c_str(), value.c_str());
    // The response takes ownership of the headers, so they are not freed below, unlike the three
    // objects we still hold references to.
    webkit_uri_scheme_response_set_http_headers(response, headers);
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
    g_object_unref(stream);
    g_bytes_unref(bytes);
}

gboolean MainWindow::on_delete(GtkWidget* widget, GdkEvent*, gpointer data) {
    auto* self = static_cast<MainWindow*>(data);
    if (self->options_.hide_on_close && self->options_.hide_on_close()) {
        gtk_widget_hide(widget);
        // TRUE stops GTK's own handling, which would destroy the window. Hidden this way, the view
        // and its page stay alive for bring_back().
        return TRUE;
    }
    return FALSE;
}

void MainWindow::on_destroy(GtkWidget*, gpointer data) {
    auto* self = static_cast<MainWindow*>(data);
    // The pointers are cleared before the callback, so code it runs sees null from gtk() and
    // view().
    self->window_ = nullptr;
    self->view_ = nullptr;
    self->box_ = nullptr;
    if (self->options_.on_destroyed) self->options_.on_destroyed();
}

void MainWindow::on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
    auto* self = static_cast<MainWindow*>(data);
    WebKitApplicationInfo* info = webkit_application_info_new();
    const SemanticVersion& v = self->context_.package.version;
    webkit_application_info_set_name(info, self->context_.package.name.c_str());
    webkit_application_info_set_version(info, static_cast<guint64>(v.major), static_cast<guint64>(v.minor),
                                        static_cast<guint64>(v.patch));
    webkit_automation_session_set_application_info(session, info);
    webkit_application_info_unref(info);
    g_signal_connect(session, "create-web-view", G_CALLBACK(&on_create_web_view), self);
}

WebKitWebView* MainWindow::on_create_web_view(WebKitAutomationSession*, gpointer data) {
    // The driver is handed the existing view, which was built as controlled by automation, instead
    // of a new one.
    return static_cast<MainWindow*>(data)->view_;
}

void MainWindow::on_view_close(WebKitWebView*, gpointer data) {
    auto* self = static_cast<MainWindow*>(data);
    // Destroying the widget directly sends no delete-event, so hide_on_close is not asked and the
    // window really goes. on_destroy then clears window_.
    if (self->window_) gtk_widget_destroy(GTK_WIDGET(self->window_));
}

}  // namespace varnel::desktop::shell
