#pragma once
// Runs one piece of work on a thread of its own with a stack of a given size,
// and waits for it. For work whose depth the main thread's stack may not
// hold (the shell context is built on 8 MiB).
#include <cstddef>
#include <functional>

#include "protocol/error.hpp"

namespace varnel::desktop::platform {

// Calls `work` on a new thread whose stack is `stack_bytes`, and returns once
// the thread has ended. Throws varnel::Error "unable to create thread with
// 8MiB stack", the system's text beneath it, when the thread cannot be made.
// Exceptions of `work` are its own to catch: one escaping the thread ends
// the process.
void run_on_thread_with_stack(size_t stack_bytes, const std::function<void()>& work);

}  // namespace varnel::desktop::platform
