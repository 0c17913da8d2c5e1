// The window's start: from exec to the page painted, and from a reload to the
// page painted again, with the page's brotli table against the same files
// stored uncompressed; then the program's resident memory once idle. Under
// Xvfb, one run each, with WebKit's default renderer and with the DMA-BUF
// renderer switched off (the product sets neither).
//
// "Painted" is the second animation frame after the load finished: the first
// frame of the loaded page has then been drawn.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "bench/window_bench.hpp"
#include "desktop/shell/entry.hpp"

namespace varnel::desktop::shell {
const AssetTable& page_assets();
const AssetTable& page_assets_stored();
}  // namespace varnel::desktop::shell

namespace {

using namespace varnel;
using namespace varnel::desktop::shell;

constexpr const char* kTwoFrames =
    "new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(() => r(1))))";

struct Child {
    int64_t t0 = 0;
    int loads = 0;
    int64_t reload_start = 0;
    WebKitWebView* view = nullptr;
};

Child g_child;

void print_ms(const char* what, int64_t from, int64_t to) {
    std::printf("%s %.1f\n", what, static_cast<double>(to - from) / 1e6);
    std::fflush(stdout);
}

gboolean report_idle(gpointer) {
    std::printf("rss_ui_kib %ld\nrss_web_kib %ld\n", bench::rss_kib(getpid()), bench::descendants_rss_kib(getpid()));
    std::fflush(stdout);
    gtk_widget_destroy(gtk_widget_get_toplevel(GTK_WIDGET(g_child.view)));
    return G_SOURCE_REMOVE;
}

void on_painted(GObject* view, GAsyncResult* result, gpointer) {
    GError* error = nullptr;
    JSCValue* v = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(view), result, &error);
    if (v) g_object_unref(v);
    g_clear_error(&error);
    int64_t now = bench::monotonic_ns();
    if (++g_child.loads == 1) {
        print_ms("start_ms", g_child.t0, now);
        g_child.reload_start = bench::monotonic_ns();
        webkit_web_view_reload(g_child.view);
    } else {
        print_ms("reload_ms", g_child.reload_start, now);
        // Idle memory: after the page has settled.
        g_timeout_add(5000, &report_idle, nullptr);
    }
}

void on_load(WebKitWebView* view, WebKitLoadEvent event, gpointer) {
    if (event != WEBKIT_LOAD_FINISHED) return;
    webkit_web_view_evaluate_javascript(view, kTwoFrames, -1, nullptr, nullptr, nullptr, &on_painted, nullptr);
}

int child_main(int argc, char** argv) {
    g_child.t0 = std::stoll(argv[2]);
    bool stored = argc > 3 && std::strcmp(argv[3], "stored") == 0;
    EntryConfig config;
    config.assets = stored ? page_assets_stored() : page_assets();
    config.on_view_created = [](WebKitWebView* view, PageChannel&) {
        g_child.view = view;
        g_signal_connect(view, "load-changed", G_CALLBACK(&on_load), nullptr);
    };
    char* run_argv[] = {argv[0], nullptr};
    return run_entry(1, run_argv, std::move(config));
}

double field(const std::string& text, const std::string& name) {
    size_t at = text.find(name + " ");
    return at == std::string::npos ? -1 : std::stod(text.substr(at + name.size() + 1));
}

}  // namespace

int main(int argc, char** argv) {
    if (argc > 2 && std::strcmp(argv[1], "--child") == 0) return child_main(argc, argv);
    bench::Display display;
    std::string self = std::filesystem::canonical("/proc/self/exe");
    std::printf("%-28s %-8s %10s %10s %12s %12s\n", "renderer", "table", "start ms", "reload ms", "ui RSS MiB",
                "web RSS MiB");
    for (bool dmabuf_off : {false, true}) {
        for (const char* table : {"brotli", "stored"}) {
            std::vector<std::pair<std::string, std::string>> env;
            if (dmabuf_off) env.emplace_back("WEBKIT_DISABLE_DMABUF_RENDERER", "1");
            std::string out = bench::run_child(self, {table}, display, env);
            std::printf("%-28s %-8s %10.1f %10.1f %12.1f %12.1f\n",
                        dmabuf_off ? "DMA-BUF renderer off" : "default (DMA-BUF)", table, field(out, "start_ms"),
                        field(out, "reload_ms"), field(out, "rss_ui_kib") / 1024, field(out, "rss_web_kib") / 1024);
            std::fflush(stdout);
        }
    }
    return 0;
}
