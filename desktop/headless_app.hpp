#pragma once
// The program without a window, for command-host and device-runner: the
// runtime on a few threads, a GLib main loop on the main thread that reads
// standard input line by line, and window events handed to a printer. With
// no display, nothing here shows a dialog or reads a clipboard.
//
// Threads: construct, `run` and `finish` on the main thread; `emit_ui_event`
// from any thread (the printer is called on the emitting thread, so one
// thread's events keep their order); `exit` from the main thread.
// Lifetime: everything that tasks and device loops reach (the AppState, the
// command table) must be created before this object and destroyed after it.
#include <boost/asio/io_context.hpp>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "desktop/commands/application.hpp"
#include "protocol/json.hpp"

typedef struct _GMainLoop GMainLoop;

namespace varnel::desktop {

// Writes one line to standard output and flushes it; callable from any
// thread, whole lines never interleave.
void write_output_line(std::string_view line);

class HeadlessApp : public Application {
public:
    using EventPrinter = std::function<void(std::string_view name, const json::Value& payload)>;

    explicit HeadlessApp(EventPrinter printer, unsigned threads = 3);
    HeadlessApp(const HeadlessApp&) = delete;
    HeadlessApp& operator=(const HeadlessApp&) = delete;
    ~HeadlessApp() override;

    void emit_ui_event(std::string_view name, json::Value payload) override;
    boost::asio::any_io_executor runtime() override;
    void exit(int code) override;

    // Runs the main loop until `exit`: `on_line` gets each line of standard
    // input without its line end, in order, on the main thread; `on_end` runs
    // once at the end of the input. Lines after `exit` are not handed on.
    // Returns the exit code.
    int run(std::function<void(std::string line)> on_line, std::function<void()> on_end);

    // The final exit: shuts the browser down, stops the runtime and joins its
    // threads. A blocking-pool call still running after a short bound (one
    // that waits on a process) does not hold the exit: the process then ends
    // here with `code`, without running destructors.
    void finish(int code);

private:
    EventPrinter printer_;
    boost::asio::io_context ioc_;
    std::optional<boost::asio::executor_work_guard<boost::asio::io_context::executor_type>> work_;
    std::vector<std::thread> threads_;
    GMainLoop* loop_ = nullptr;
    int code_ = 0;
    bool exiting_ = false;
    bool finished_ = false;
};

}  // namespace varnel::desktop
