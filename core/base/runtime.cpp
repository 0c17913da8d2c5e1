#include "core/base/runtime.hpp"

#include <openssl/crypto.h>

#include <algorithm>
#include <chrono>
#include <thread>

namespace varnel::core::inline base {

boost::asio::thread_pool& blocking_pool() {
    // OpenSSL initialises once, here, rather than on whichever pool thread first
    // hashes: the state it keeps for that thread would outlive the thread.
    static const bool ssl_ready = OPENSSL_init_crypto(OPENSSL_INIT_LOAD_CONFIG, nullptr);
    (void)ssl_ready;
    // Sized for blocking waits (processes, pipes), not for CPU: many can sleep at once.
    static boost::asio::thread_pool pool(std::max(8u, 2 * std::thread::hardware_concurrency()));
    return pool;
}

std::atomic<uint64_t>& detail::blocking_calls_in_flight() {
    static std::atomic<uint64_t> n{0};
    return n;
}

void wait_blocking_pool_idle() {
    // A hand-back usually ends within microseconds of its caller resuming:
    // yield first, so callers in a loop (benchmarks) do not pay a sleep each time.
    for (int spins = 0; detail::blocking_calls_in_flight().load() != 0; ++spins) {
        if (spins < 1000) std::this_thread::yield();
        else std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

bool wait_blocking_pool_idle_for(std::chrono::milliseconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (detail::blocking_calls_in_flight().load() != 0) {
        if (std::chrono::steady_clock::now() >= end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

}  // namespace varnel::core::base
