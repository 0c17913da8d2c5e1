#include "desktop/commands/main_thread.hpp"

#include <glib.h>

namespace varnel::desktop::inline commands {

void run_on_main_thread(std::function<void()> f) {
    // An idle source rather than g_main_context_invoke: invoke calls `f` on
    // the calling thread whenever it can acquire the context, which a worker
    // thread can before the loop runs or after it has ended.
    GSource* source = g_idle_source_new();
    g_source_set_priority(source, G_PRIORITY_DEFAULT);
    auto* boxed = new std::function<void()>(std::move(f));
    g_source_set_callback(
        source,
        [](gpointer data) -> gboolean {
            (*static_cast<std::function<void()>*>(data))();
            return G_SOURCE_REMOVE;
        },
        boxed, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
    g_source_attach(source, g_main_context_default());
    g_source_unref(source);
}

}  // namespace varnel::desktop::commands
