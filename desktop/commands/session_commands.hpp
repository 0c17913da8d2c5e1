#pragma once
// What the hosts of the command table need of the session control commands
// beyond their rows.
#include <chrono>

namespace varnel::desktop::inline commands {

// Waits up to `limit` until every device loop that `start` began has ended
// (a stopped one still winding down included): a host calls `stop` and then
// this before its runtime goes, so no session is torn down mid-flight. False
// when a loop still runs at the limit. Any thread but the runtime's.
bool wait_device_loops_ended(std::chrono::milliseconds limit);

}  // namespace varnel::desktop::commands
