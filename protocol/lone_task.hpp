#pragma once
// The completion of a coroutine started on its own (co_spawn) that nobody
// awaits: instead of asio::detached, which drops whatever escapes the
// coroutine, lone_task("what it is") writes that failure to the log (standard
// error) with the task's name. A cancellation (operation_aborted) is what a
// stop asked for and is not logged.
//
//     asio::co_spawn(ex, reader(conn), lone_task("DevTools reader"));
//
// Use it for a task whose failure no caller could act on; a task whose
// failure someone waits for belongs to a TaskGroup (core/base/task_group.hpp).
//
// Threads: the completion runs on whichever thread ends the coroutine and
// touches nothing but standard error. Lifetime: `name` must be a text that
// lives as long as the program (a literal).
#include <exception>

namespace varnel::protocol {

// Writes "varnel: <name> failed: <what>" for an exception other than a cancellation.
void log_escaped(const char* name, std::exception_ptr e) noexcept;

struct LoneTask {
    const char* name;
    template <class... Result> void operator()(std::exception_ptr e, Result&&...) const noexcept {
        if (e) log_escaped(name, e);
    }
};

inline LoneTask lone_task(const char* name) noexcept { return LoneTask{name}; }

}  // namespace varnel::protocol
