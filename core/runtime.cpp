#include "core/runtime.hpp"

#include <algorithm>
#include <thread>

namespace varnel::core {

boost::asio::thread_pool& blocking_pool() {
    // Sized for blocking waits (processes, pipes), not for CPU: many can sleep at once.
    static boost::asio::thread_pool pool(std::max(8u, 2 * std::thread::hardware_concurrency()));
    return pool;
}

}  // namespace varnel::core
