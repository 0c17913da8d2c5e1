#include "desktop/shell/entry.hpp"

#include <signal.h>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "core/base/runtime.hpp"
#include "core/browser/browser.hpp"
#include "core/session/keystore.hpp"
#include "desktop/bridge/broadcast.hpp"
#include "desktop/bridge/listener.hpp"
#include "desktop/commands/app_setup.hpp"
#include "desktop/commands/main_thread.hpp"
#include "desktop/commands/picked_paths.hpp"
#include "desktop/commands/session_commands.hpp"
#include "desktop/platform/big_stack_thread.hpp"
#include "desktop/shell/drops.hpp"
#include "desktop/shell/page_channel.hpp"
#include "desktop/shell/page_scripts.hpp"
#include "desktop/shell/resources.hpp"
#include "desktop/shell/shell_commands.hpp"
#include "desktop/shell/window.hpp"

namespace asio = boost::asio;

namespace varnel::desktop::shell {

namespace {

constexpr int kStartFailed = 101;
constexpr size_t kContextStack = 8'388'608;
// How long the exit waits for the runtime's threads and the blocking pool;
// past it the process ends without them.
constexpr std::chrono::seconds kExitBound{5};

// The asynchronous runtime beside the GTK loop: one io_context on a few threads.
class Runtime {
public:
    explicit Runtime(int threads) : work_(asio::make_work_guard(ioc_)) {
        for (int i = 0; i < threads; ++i) {
            threads_.emplace_back([this] {
                ioc_.run();
                std::lock_guard lk(m_);
                ++finished_;
                cv_.notify_all();
            });
        }
    }
    ~Runtime() {
        for (auto& t : threads_) {
            if (t.joinable()) t.join();
        }
    }
    asio::any_io_executor executor() { return ioc_.get_executor(); }

    // Stops the runtime and joins its threads within `bound`; false when a
    // thread is still inside a handler (it is then left alone, and the caller
    // must end the process without destroying this object).
    bool stop(std::chrono::milliseconds bound) {
        work_.reset();
        ioc_.stop();
        std::unique_lock lk(m_);
        if (!cv_.wait_for(lk, bound, [&] { return finished_ == threads_.size(); })) return false;
        lk.unlock();
        for (auto& t : threads_) t.join();
        return true;
    }

private:
    asio::io_context ioc_;
    asio::executor_work_guard<asio::io_context::executor_type> work_;
    std::vector<std::thread> threads_;
    std::mutex m_;
    std::condition_variable cv_;
    size_t finished_ = 0;
};

// The program as the commands see it. Every window event goes to the page,
// then to the bridge's kept events and clients.
class WindowApp final : public Application {
public:
    WindowApp(std::shared_ptr<core::UiEvents> page, asio::any_io_executor runtime, GApplication* app)
        : page_(std::move(page)), runtime_(std::move(runtime)), app_(app) {}
    void emit_ui_event(std::string_view name, json::Value payload) override {
        bridge::emit_ui_event(page_.get(), name, std::move(payload));
    }
    asio::any_io_executor runtime() override { return runtime_; }
    void exit(int code) override {
        code_ = code;
        g_application_quit(app_);
    }
    int code() const { return code_; }

private:
    std::shared_ptr<core::UiEvents> page_;
    asio::any_io_executor runtime_;
    GApplication* app_;
    int code_ = 0;
};

struct Program {
    EntryConfig config;
    ShellContext context;
    AppState state;
    bool automation = false;
    GtkApplication* app = nullptr;
    std::unique_ptr<Runtime> runtime;
    std::shared_ptr<PageChannel> page;
    std::shared_ptr<WindowApp> window_app;
    std::unique_ptr<MainWindow> window;
    // What the page holds in the shell by number; the window's, so it goes first.
    std::unique_ptr<ShellResources> resources;
    // Whether the window "main" exists, for the bridge's threads; `window`
    // itself is the main thread's.
    std::atomic<bool> window_open{false};
    CommandDispatcher dispatcher;
};

// A bridge call's script, from a runtime thread, evaluated in the window's
// page on the main thread without waiting for it. The window can go between
// the check and the evaluation: the script is then dropped, as it would be
// for a page that is not there.
bool evaluate_in_main(Program& p, std::string script) {
    if (!p.window_open.load()) return false;
    run_on_main_thread([&p, script = std::move(script)] {
        WebKitWebView* view = p.window ? p.window->view() : nullptr;
        if (!view) return;
        webkit_web_view_evaluate_javascript(view, script.data(), static_cast<gssize>(script.size()), nullptr,
                                            nullptr, nullptr, nullptr, nullptr);
    });
    return true;
}

// The setup step: the consent channel into the window, its forwarder, and the
// bridge's listener. Runs once, before the page can call anything.
void setup_app(Program& p) {
    connect_device_tools();
    start_consent_forwarding(p.state, p.window_app, p.runtime->executor());
    bridge::start_bridge_listener(p.runtime->executor(),
                                  {[&p](std::string script) { return evaluate_in_main(p, std::move(script)); }});
    if (p.config.make_dispatcher) p.dispatcher = p.config.make_dispatcher(*p.window_app, p.state);
}

// A second launch, in the first instance: the window comes back, also when
// hidden or minimised. The launch's arguments and folder play no part.
void focus_main_window(Program& p) {
    if (p.window) p.window->bring_back();
}

// Files dragged over the window: the drag's start and end, and the dropped
// paths, which the file commands may then read.
void connect_drops(Program& p) {
    const PageInterfaceNames& names = page_interface_names();
    DropHandlers drops;
    drops.enter = [&p, name = std::string(names.drag_enter)] { p.window_app->emit_ui_event(name, json::Value()); };
    drops.leave = [&p, name = std::string(names.drag_leave)] { p.window_app->emit_ui_event(name, json::Value()); };
    drops.drop = [&p, name = std::string(names.drag_drop)](std::vector<std::string> paths) {
        remember_picked_paths(p.state, paths);
        json::Array list;
        for (std::string& path : paths) list.emplace_back(std::move(path));
        json::Value payload = json::Value::object();
        payload["paths"] = json::Value(std::move(list));
        p.window_app->emit_ui_event(name, std::move(payload));
    };
    take_drops(GTK_WIDGET(p.window->view()), std::move(drops));
}

void make_page_channel(Program& p) {
    PageChannel::Handlers handlers;
    handlers.window_label = std::string(kMainWindowLabel);
    handlers.shell = [&p](std::string_view name, const json::Value& args) {
        ShellCommandHost host;
        host.context = &p.context;
        host.window = [&p] { return p.window ? p.window->gtk() : nullptr; };
        host.view = [&p] { return p.window ? p.window->view() : nullptr; };
        host.channel = p.page.get();
        host.resources = p.resources.get();
        return serve_shell_command(host, name, args);
    };
    // The numbers a document held go with it.
    handlers.new_document = [&p] {
        if (p.resources) p.resources->clear();
    };
    handlers.application = [&p] { return &p.dispatcher; };
    p.page = std::make_shared<PageChannel>(std::move(handlers));
}

void on_startup(GApplication*, gpointer data) {
    auto& p = *static_cast<Program*>(data);
    WindowOptions options;
    options.automation = p.automation;
    options.hide_on_close = [&p] { return p.state.keep_running.load(); };
    // The view goes with its window: the page's line is cut first.
    options.on_destroyed = [&p] {
        p.window_open = false;
        p.page->detach();
    };
    p.window = std::make_unique<MainWindow>(p.app, p.context, std::move(options));
    p.window_open = true;
    ShellResources::Hooks hooks;
    hooks.activated = [&p](const std::string& id) { p.page->emit_ui_event("shell:menu", json::Value(id)); };
    hooks.window = [&p] { return p.window ? p.window->gtk() : nullptr; };
    hooks.view = [&p] { return p.window ? p.window->view() : nullptr; };
    hooks.menu_slot = [&p] { return p.window ? p.window->menu_slot() : nullptr; };
    p.resources = std::make_unique<ShellResources>(std::move(hooks));
    p.page->attach(p.window->view(), p.window->content_manager());
    connect_drops(p);
    if (p.config.on_view_created) p.config.on_view_created(p.window->view(), *p.page);
    setup_app(p);
    // Under automation the driver navigates: a load of our own racing the
    // driver's first navigation can hang the web process.
    if (!p.automation) p.window->load_page();
}

void on_activate(GApplication*, gpointer data) { focus_main_window(*static_cast<Program*>(data)); }

// The final exit of the loop: the browser the tools started goes with us.
void on_run_event_exit() { core::shutdown_browser(); }

bool has_argument(int argc, char** argv, std::string_view arg) {
    for (int i = 1; i < argc; ++i) {
        if (arg == argv[i]) return true;
    }
    return false;
}

}  // namespace

int run_entry(int argc, char** argv, EntryConfig config) {
    signal(SIGPIPE, SIG_IGN);
    auto p = std::make_unique<Program>();
    p->automation = has_argument(argc, argv, "--automation");
    p->config = std::move(config);
    // 1–2. The application and its single-instance service: a second launch
    // activates the first, whose activation brings the window back. Under
    // automation every launch is its own.
    p->app = gtk_application_new(std::string(core::kApplicationIdentifier).c_str(),
                                 p->automation ? G_APPLICATION_NON_UNIQUE : G_APPLICATION_DEFAULT_FLAGS);
    g_signal_connect(p->app, "activate", G_CALLBACK(&on_activate), p.get());
    // 3. The dialogs are GTK's own and need no registration.
    // 4. The shared state: consent off, no device loop, keep-running off.
    p->state.keep_running = p->config.keep_running;
    // 5. The setup step runs at start-up; the close handler and the command
    // dispatcher are the window's.
    g_signal_connect(p->app, "startup", G_CALLBACK(&on_startup), p.get());
    // 6. The context, on a thread with an 8 MiB stack.
    std::optional<ShellContext> context;
    std::string failure;
    try {
        platform::run_on_thread_with_stack(kContextStack, [&] {
            try {
                context.emplace(generated_context(p->config.assets, p->config.identity));
            } catch (const std::exception& e) {
                failure = e.what();
            }
        });
    } catch (const Error& e) {
        std::fprintf(stderr, "%s\n", e.full().c_str());
        return kStartFailed;
    }
    if (!context) {
        std::fprintf(stderr, "the generated context failed during its creation: %s\n", failure.c_str());
        return kStartFailed;
    }
    p->context = std::move(*context);
    // 7. The application: a display, then the single-instance registration.
    if (!gtk_init_check(nullptr, nullptr)) {
        const char* display = gdk_get_display_arg_name();
        std::fprintf(stderr, "error while building the VARNEL Desk application: cannot open display: %s\n",
                     display ? display : "");
        return kStartFailed;
    }
    p->runtime = std::make_unique<Runtime>(3);
    make_page_channel(*p);
    p->window_app = std::make_shared<WindowApp>(p->page, p->runtime->executor(), G_APPLICATION(p->app));
    GError* error = nullptr;
    bool registered = g_application_register(G_APPLICATION(p->app), nullptr, &error);
    // Without a session bus GLib runs the application on its own, silently,
    // or refuses to register it: either way the next launch opens a second
    // window, which the log says once.
    if (!registered || (!p->automation && !g_application_get_dbus_connection(G_APPLICATION(p->app)))) {
        std::fprintf(stderr, "single instance unavailable (%s); running as a separate instance\n",
                     error ? error->message : "no session bus");
        g_clear_error(&error);
    }
    if (!registered) {
        g_application_set_flags(G_APPLICATION(p->app), G_APPLICATION_NON_UNIQUE);
        if (!g_application_register(G_APPLICATION(p->app), nullptr, &error)) {
            std::fprintf(stderr, "error while building the VARNEL Desk application: %s\n",
                         error ? error->message : "registration failed");
            g_clear_error(&error);
            return kStartFailed;
        }
    }
    // 8. The loop. GApplication refuses arguments it does not know: it gets
    // the program's name alone.
    char* run_argv[] = {argv[0], nullptr};
    int status = g_application_run(G_APPLICATION(p->app), 1, run_argv);
    on_run_event_exit();
    int code = status != 0 ? status : p->window_app->code();

    if (p->page) p->page->detach();
    // A running device loop ends as `stop` ends it, within the bound: torn
    // down with the runtime instead, its session would be destroyed mid-flight.
    if (p->dispatcher) p->dispatcher("stop", json::Value::object(), [](CommandOutcome) {});
    bool loops_ended = wait_device_loops_ended(kExitBound);
    p->dispatcher = nullptr;
    p->resources.reset();
    p->window.reset();
    bool stopped = loops_ended && p->runtime->stop(kExitBound) && core::wait_blocking_pool_idle_for(kExitBound);
    if (!stopped) {
        // A call that never returns must not hold the exit: leave without
        // destroying what it may still touch.
        std::fprintf(stderr, "exit: work still running after %lld s; leaving without it\n",
                     static_cast<long long>(kExitBound.count()));
        std::fflush(nullptr);
        std::_Exit(code);
    }
    end_consent_forwarding(p->state);
    // The bridge's client list is process-wide, but its queues wait on this
    // runtime: they go before it does.
    for (uint64_t client : bridge::bridge_client_ids()) bridge::remove_bridge_client(client);
    p->runtime.reset();
    g_object_unref(p->app);
    return code;
}

}  // namespace varnel::desktop::shell
