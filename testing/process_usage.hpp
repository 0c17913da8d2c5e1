#pragma once
// What this process holds, read from /proc: for the tests and benchmarks
// that bound a search's memory and threads. Linux only; any thread may call.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <string>
#include <string_view>
#include <thread>

namespace varnel::test {

// A field of /proc/self/status (kB for sizes, a count for Threads), or -1.
inline long status_field(std::string_view name) {
    std::ifstream f("/proc/self/status");
    std::string line;
    while (std::getline(f, line))
        if (line.size() > name.size() && line.starts_with(name) && line[name.size()] == ':')
            return std::atol(line.c_str() + name.size() + 1);
    return -1;
}

struct Peak {
    long rss_kb = 0;   // the highest resident size above the start
    long threads = 0;  // the most threads seen, the sampler's own included
};

// Runs `body` and gives the peak above the resident size at the start
// (VmHWM, restarted through clear_refs) and the most threads seen by a
// sampler looking every `every`. Threads that live shorter than that can be
// missed; memory cannot.
template <class F>
Peak measure_peak(F&& body, std::chrono::milliseconds every = std::chrono::milliseconds(2)) {
    long idle = status_field("VmRSS");
    std::ofstream("/proc/self/clear_refs") << "5";
    std::atomic<bool> done{false};
    long threads = 0;
    std::thread sampler([&] {
        while (!done.load()) {
            threads = std::max(threads, status_field("Threads"));
            std::this_thread::sleep_for(every);
        }
    });
    body();
    done.store(true);
    sampler.join();
    return {status_field("VmHWM") - idle, threads};
}

}  // namespace varnel::test
