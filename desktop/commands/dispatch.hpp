#pragma once
// The seam between whoever receives the page's command calls (the window
// shell, the headless command host) and the command table.
//
// Threads: a dispatcher is called on the main thread only, one call at a
// time. The responder is called exactly once per handled call, on the main
// thread: before the dispatcher returns for commands that answer at once,
// later for task commands. Lifetime: the responder must stay callable until it
// has been called; it must itself drop an answer whose page has gone.
#include <functional>
#include <string>
#include <string_view>

#include "protocol/json.hpp"

namespace varnel::desktop::inline commands {

// A command's answer: a value, or (ok false) an error text the page gets as
// the rejection.
struct CommandOutcome {
    bool ok = true;
    json::Value value;      // when ok
    std::string error;      // when not ok
};

using CommandResponder = std::function<void(CommandOutcome)>;

// Runs one call. Returns false when `name` is not a command, without calling
// `respond`; the caller then rejects the call with "Command {} not found".
using CommandDispatcher = std::function<bool(std::string_view name, json::Value args, CommandResponder respond)>;

}  // namespace varnel::desktop::commands
