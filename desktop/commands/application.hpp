#pragma once
// The program as the commands see it: the window shell implements it, and the
// headless hosts (command-host, device-runner) implement it without a display.
//
// Threads: `emit_ui_event` may be called from any thread and must keep the
// order of the calls made from one thread; `exit` is called on the main
// thread. `runtime` may be called from any thread. Lifetime: the application
// outlives every command call and every task and device loop a command starts.
#include <boost/asio/any_io_executor.hpp>

#include "core/session/app_services.hpp"

namespace varnel::desktop::inline commands {

class Application : public core::UiEvents {
public:
    // The asynchronous runtime: task commands and device loops run on it.
    virtual boost::asio::any_io_executor runtime() = 0;
    // Ends the main loop; the process then exits with `code` after its
    // final-exit steps (the browser is shut down on the way out).
    virtual void exit(int code) = 0;
};

}  // namespace varnel::desktop::commands
