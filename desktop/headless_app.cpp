#include "desktop/headless_app.hpp"

#include <errno.h>
#include <glib-unix.h>
#include <glib.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <mutex>

#include "core/base/runtime.hpp"
#include "core/browser/browser.hpp"
#include "desktop/bridge/broadcast.hpp"

namespace varnel::desktop {

namespace {

std::mutex g_output;

// Standard input, split into lines on the main loop.
struct InputReader {
    HeadlessApp* app;
    std::function<void(std::string)> on_line;
    std::function<void()> on_end;
    const bool* exiting;
    std::string pending;

    void deliver_lines() {
        size_t start = 0;
        for (size_t nl; !*exiting && (nl = pending.find('\n', start)) != std::string::npos; start = nl + 1)
            on_line(pending.substr(start, nl - start));
        pending.erase(0, start);
    }

    // False once the input has ended.
    bool read_some() {
        char buf[65536];
        ssize_t n = ::read(0, buf, sizeof buf);
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) return true;
        if (n > 0) {
            pending.append(buf, static_cast<size_t>(n));
            deliver_lines();
            return true;
        }
        // The last line may lack its line end.
        if (!pending.empty() && !*exiting) on_line(std::exchange(pending, {}));
        if (!*exiting) on_end();
        return false;
    }
};

}  // namespace

void write_output_line(std::string_view line) {
    std::lock_guard lock(g_output);
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

HeadlessApp::HeadlessApp(EventPrinter printer, unsigned threads)
    : printer_(std::move(printer)), work_(boost::asio::make_work_guard(ioc_)), loop_(g_main_loop_new(nullptr, FALSE)) {
    for (unsigned i = 0; i < threads; ++i) threads_.emplace_back([this] { ioc_.run(); });
}

HeadlessApp::~HeadlessApp() {
    if (!finished_) finish(code_);
    g_main_loop_unref(loop_);
}

namespace {

// The printer as the page the events go to first.
class PrinterPage final : public core::UiEvents {
public:
    explicit PrinterPage(const HeadlessApp::EventPrinter& printer) : printer_(printer) {}
    void emit_ui_event(std::string_view name, json::Value payload) override { printer_(name, payload); }

private:
    const HeadlessApp::EventPrinter& printer_;
};

}  // namespace

void HeadlessApp::emit_ui_event(std::string_view name, json::Value payload) {
    // The same path as the window's events: the kept events and any bridge
    // client see them too.
    PrinterPage page(printer_);
    bridge::emit_ui_event(&page, name, std::move(payload));
}

boost::asio::any_io_executor HeadlessApp::runtime() { return ioc_.get_executor(); }

void HeadlessApp::exit(int code) {
    code_ = code;
    exiting_ = true;
    g_main_loop_quit(loop_);
}

int HeadlessApp::run(std::function<void(std::string line)> on_line, std::function<void()> on_end) {
    InputReader reader{this, std::move(on_line), std::move(on_end), &exiting_, {}};
    guint source = g_unix_fd_add(
        0, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR),
        [](gint, GIOCondition, gpointer data) -> gboolean {
            return static_cast<InputReader*>(data)->read_some() ? G_SOURCE_CONTINUE : G_SOURCE_REMOVE;
        },
        &reader);
    if (!exiting_) g_main_loop_run(loop_);
    // Still attached when `exit` came before the end of the input.
    if (GSource* s = g_main_context_find_source_by_id(nullptr, source)) g_source_destroy(s);
    return code_;
}

void HeadlessApp::finish(int code) {
    if (finished_) return;
    finished_ = true;
    core::shutdown_browser();
    work_.reset();
    ioc_.stop();
    for (auto& t : threads_) t.join();
    threads_.clear();
    // Pool calls hand their results back to `ioc_`, so it may only go once
    // they are all done.
    if (!core::wait_blocking_pool_idle_for(std::chrono::seconds(2))) {
        std::fflush(stdout);
        ::_exit(code);
    }
}

}  // namespace varnel::desktop
