#pragma once
// The program's start, run and exit around the GTK main loop: the
// application "com.varnel.quarn" with one window, the shared state, the
// runtime beside the loop, and the exit path.
//
// The product's `main` and the test builds call `run_entry` with their own
// page table, version and command wiring; nothing else differs between them.
//
// Threads: `run_entry` runs on the main thread, which the GTK loop owns until
// the program ends. The runtime's threads run the long-lived tasks (consent
// forwarder, bridge) and the commands that wait.
#include <functional>

#include "desktop/commands/app_state.hpp"
#include "desktop/commands/application.hpp"
#include "desktop/commands/dispatch.hpp"
#include "desktop/shell/assets.hpp"
#include "desktop/shell/context.hpp"

typedef struct _WebKitWebView WebKitWebView;

namespace varnel::desktop::shell {

class PageChannel;

struct EntryConfig {
    AssetTable assets;
    ProgramIdentity identity;
    // Builds the command dispatcher once the application runs; the application
    // and the state outlive it. Empty answers every command "Command {} not found".
    std::function<CommandDispatcher(Application& app, AppState& state)> make_dispatcher;
    // Test and benchmark builds only: called once the view and the page's
    // line to it exist.
    std::function<void(WebKitWebView*, PageChannel&)> on_view_created;
    // Test builds only: keep-running on from the start.
    bool keep_running = false;
};

// Starts the program, runs it until it exits and answers its exit code: 0
// after a normal end (also for a second launch that handed itself to the
// first), 101 when start-up fails. Reads only "--automation" from the
// arguments; GTK sees the program's name alone.
int run_entry(int argc, char** argv, EntryConfig config);

}  // namespace varnel::desktop::shell
