// The page's line to the program, in the real window under Xvfb, in one run:
// - a no-op call's round trip (the page's `invoke` of the application's name,
//   answered through the queue) against a bare evaluate-with-result round
//   trip started from the program;
// - 10,000 window events of 200 bytes into one page listener through the
//   batched queue, against one evaluation per event.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "bench/window_bench.hpp"
#include "desktop/commands/command_table.hpp"
#include "desktop/shell/entry.hpp"
#include "desktop/shell/page_channel.hpp"
#include "desktop/shell/page_scripts.hpp"

namespace varnel::desktop::shell {
const AssetTable& page_assets();
}  // namespace varnel::desktop::shell

namespace {

using namespace varnel;
using namespace varnel::desktop;
using namespace varnel::desktop::shell;

constexpr int kCalls = 1000;
constexpr int kEvents = 10000;

// State of the child process, carried from callback to callback because each step starts the next:
// start, on_calls, on_bare, on_listening, run_events, events_done, then run_events once more and
// finish.
struct Child {
    WebKitWebView* view = nullptr;
    PageChannel* channel = nullptr;
    Application* app = nullptr;
    bool started = false;
    int evaluations = 0;
    int64_t t = 0;
    int64_t events_start = 0;
    int phase = 0;  // 0: batched events, 1: one evaluation each
};

Child g;

std::string global() { return std::string(page_interface_names().global); }

// The opening {"pad":" is 8 bytes and the closing "} is 2, so 190 filler characters make 200.
std::string payload_text() {
    // 200 bytes of payload once written as JSON.
    return "{\"pad\":\"" + std::string(200 - 10, 'x') + "\"}";
}

void finish() {
    gtk_widget_destroy(gtk_widget_get_toplevel(GTK_WIDGET(g.view)));
}

void run_events();

// The page's listener counts; the last event calls back.
void events_done() {
    // The clock is read first, so that printing is not counted.
    int64_t now = bench::monotonic_ns();
    std::printf("%s_ms %.1f\n", g.phase == 0 ? "events_batched" : "events_each",
                static_cast<double>(now - g.events_start) / 1e6);
    std::fflush(stdout);
    // After the batched phase the counter becomes 1 and the events run again, one evaluation each.
    // After the second it becomes 2 and the window is closed.
    if (++g.phase == 1) run_events();
    else finish();
}

void run_events() {
    g.events_start = bench::monotonic_ns();
    if (g.phase == 0) {
        json::Value payload = json::parse(payload_text());
        // Only hands the events over; the time ends when the page's listener has counted the last
        // one and calls back.
        for (int i = 0; i < kEvents; ++i) g.app->emit_ui_event("bench-event", payload);
        return;
    }
    // The same script serves all the events, so it is built once. It calls the page's delivery
    // function with an array of one event, which leaves the number of evaluations as the main
    // difference from the batched phase.
    std::string head = "window." + global() + ".__deliver(\"" + g.channel->nonce() +
                       "\",[{\"event\":\"bench-event\",\"payload\":" + payload_text() + "}])";
    for (int i = 0; i < kEvents; ++i)
        webkit_web_view_evaluate_javascript(g.view, head.data(), static_cast<gssize>(head.size()), nullptr, nullptr,
                                            nullptr, nullptr, nullptr);
}

void on_listening(GObject* view, GAsyncResult* result, gpointer) {
    GError* error = nullptr;
    JSCValue* v = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(view), result, &error);
    if (v) g_object_unref(v);
    if (error) {
        std::printf("error %s\n", error->message);
        g_clear_error(&error);
    }
    // The page's function returns only after awaiting its listen call, so the listener is in place
    // before the first event is sent. An event sent earlier could be missed, and the page would
    // then not count up to 10,000.
    run_events();
}

void on_bare(GObject* view, GAsyncResult* result, gpointer) {
    GError* error = nullptr;
    JSCValue* v = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(view), result, &error);
    if (v) g_object_unref(v);
    g_clear_error(&error);
    // Each finished evaluation starts the next, so only one is under way at a time and the total
    // is a sum of round trips. on_calls starts the first and this branch the other 999.
    if (++g.evaluations < kCalls) {
        webkit_web_view_evaluate_javascript(g.view, "0", -1, nullptr, nullptr, nullptr, &on_bare, nullptr);
        return;
    }
    // Nanoseconds to microseconds, then per call: 250,000,000 ns over 1000 calls is 250.0 us.
    std::printf("evaluate_us %.1f\n", static_cast<double>(bench::monotonic_ns() - g.t) / 1e3 / kCalls);
    std::fflush(stdout);
    // The listener for the events, counting in the page.
    std::string listen = "let n = 0; await window." + global() +
                         ".listen('bench-event', () => { if (++n % " + std::to_string(kEvents) +
                         " === 0) window." + global() + ".invoke('bench_events_done', {}); }); return 1;";
    // The listener counts without resetting and calls back when its count is a multiple of 10,000.
    // One registration therefore serves both phases: it fires at 10,000 and again at 20,000.
    webkit_web_view_call_async_javascript_function(g.view, listen.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
                                                   &on_listening, nullptr);
}

void on_calls(GObject* view, GAsyncResult* result, gpointer) {
    GError* error = nullptr;
    JSCValue* v = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(view), result, &error);
    if (v) {
        // The page has already divided by the number of calls and converted milliseconds to
        // microseconds, so the value is printed as it is: 300 ms for 1000 calls comes back as 300.
        std::printf("call_us %.1f\n", jsc_value_to_double(v));
        g_object_unref(v);
    }
    if (error) {
        std::printf("error %s\n", error->message);
        g_clear_error(&error);
    }
    std::fflush(stdout);
    // Taken after the printing and just before the first evaluation, so that on_bare's total
    // covers evaluations only.
    g.t = bench::monotonic_ns();
    webkit_web_view_evaluate_javascript(g.view, "0", -1, nullptr, nullptr, nullptr, &on_bare, nullptr);
}

gboolean start(gpointer) {
    // The first call is awaited before the clock starts, so one-time costs of the first use are
    // left out. The loop awaits each call before making the next, which matches the one-at-a-time
    // chain in on_bare.
    std::string calls = "const s = window." + global() + "; await s.invoke('shell.app.name', {});" +
                        " const t = performance.now(); for (let i = 0; i < " + std::to_string(kCalls) +
                        "; ++i) await s.invoke('shell.app.name', {}); return (performance.now() - t) * 1000 / " +
                        std::to_string(kCalls) + ";";
    webkit_web_view_call_async_javascript_function(g.view, calls.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
                                                   &on_calls, nullptr);
    // Makes the timer fire once; otherwise the whole chain would start again every two seconds.
    return G_SOURCE_REMOVE;
}

void on_load(WebKitWebView*, WebKitLoadEvent event, gpointer) {
    // The signal reports each stage of a load, and a later load reports them again. The flag lets
    // the measurements start only once.
    if (event != WEBKIT_LOAD_FINISHED || g.started) return;
    g.started = true;
    // Past the page's own start-up calls.
    g_timeout_add(2000, &start, nullptr);
}

int child_main(char** argv) {
    EntryConfig config;
    config.assets = page_assets();
    config.on_view_created = [](WebKitWebView* view, PageChannel& channel) {
        g.view = view;
        g.channel = &channel;
        // Connected as soon as the view exists, so that the end of its first load is not missed.
        g_signal_connect(view, "load-changed", G_CALLBACK(&on_load), nullptr);
    };
    config.make_dispatcher = [](Application& app, AppState& state) {
        g.app = &app;
        auto table = std::make_shared<CommandTable>();
        // The command the page's listener calls after its last event; it leads back into
        // events_done and so ends a phase.
        table->at_once("bench_events_done", {}, [] { events_done(); });
        return make_dispatcher(table, app, state);
    };
    // Passes on only the program's name, so the application does not see the --child switch.
    char* run_argv[] = {argv[0], nullptr};
    return run_entry(1, run_argv, std::move(config));
}

// Reads the number after "name " in the child's output: from "call_us 212.4" it returns 212.4. A
// name that is missing gives -1, which is then printed in place of a time.
double field(const std::string& text, const std::string& name) {
    size_t at = text.find(name + " ");
    return at == std::string::npos ? -1 : std::stod(text.substr(at + name.size() + 1));
}

}  // namespace

int main(int argc, char** argv) {
    // The same program plays both parts. The child needs a further argument after --child; without
    // one this runs as the parent.
    if (argc > 2 && std::strcmp(argv[1], "--child") == 0) return child_main(argv);
    bench::Display display;
    // Resolved here to a real path, because /proc/self names whichever process looks at it.
    std::string self = std::filesystem::canonical("/proc/self/exe");
    std::string out = bench::run_child(self, {}, display, {});
    double call = field(out, "call_us"), bare = field(out, "evaluate_us");
    double batched = field(out, "events_batched_ms"), each = field(out, "events_each_ms");
    std::printf("no-op call round trip        %8.1f us\n", call);
    std::printf("bare evaluate round trip     %8.1f us   (call / evaluate = %.2f)\n", bare, call / bare);
    std::printf("10,000 events, batched queue %8.1f ms\n", batched);
    std::printf("10,000 events, one eval each %8.1f ms   (each / batched = %.2f)\n", each, each / batched);
    // The callbacks print failures as "error ...", so finding that word, or "timed out", is the
    // sign that some figures above may be missing; the full output then shows why.
    if (out.find("error") != std::string::npos || out.find("timed out") != std::string::npos)
        std::printf("child said: %s\n", out.c_str());
    return 0;
}
