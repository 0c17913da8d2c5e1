/*
 * Starts a pthread with the requested stack size, lends it the caller's function object and joins
 * it before returning; a pthread error code from the setup is thrown as an exception.
 */
#include <pthread.h>

#include <cstring>

#include "desktop/platform/big_stack_thread.hpp"

#include "core/platform/os_error.hpp"

namespace varnel::desktop::platform {

namespace {
void* trampoline(void* arg) {
    (*static_cast<const std::function<void()>*>(arg))();
    return nullptr;
}
}  // namespace

void run_on_thread_with_stack(size_t stack_bytes, const std::function<void()>& work) {
    auto fail = [](int err) {
        throw core::os_error(err).context("unable to create thread with 8MiB stack");
    };
    pthread_attr_t attr;
    if (int err = pthread_attr_init(&attr)) fail(err);
    int err = pthread_attr_setstacksize(&attr, stack_bytes);
    pthread_t thread;
    // `work` is passed by address, not copied; the join below keeps it alive for as long as the
    // thread uses it.
    if (!err) err = pthread_create(&thread, &attr, &trampoline, const_cast<std::function<void()>*>(&work));
    pthread_attr_destroy(&attr);
    if (err) fail(err);
    pthread_join(thread, nullptr);
}

}  // namespace varnel::desktop::platform
