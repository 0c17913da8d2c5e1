#pragma once
// command-host: the command table without a window (see command_host.md).
#include <functional>

#include "desktop/commands/command_table.hpp"

namespace varnel::desktop {

// Runs the host on standard input and output until the input ends or
// `quit_app` is called; answers the exit code. `extra_rows` adds rows to the
// product's table (the tests' own rows).
int run_command_host(const std::function<void(CommandTable&)>& extra_rows = {});

}  // namespace varnel::desktop
