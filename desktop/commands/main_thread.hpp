#pragma once
// Crossing into the main thread, whose GLib main loop (the window's, or a
// headless host's) runs the default main context.
#include <functional>

namespace varnel::desktop {

// Runs `f` on the main thread at the main loop's next turn, in the order of
// the calls made from one thread. Any thread may call it, the main thread
// too (`f` then runs later, never inside the caller). When the main loop has
// ended, `f` never runs and is dropped with the context.
void run_on_main_thread(std::function<void()> f);

}  // namespace varnel::desktop
