// Memory and CPU of four searches running at once over a generated tree of
// 100,000 files (mixed sizes up to 1 MiB; text that matches a lot and text
// that matches little), made in a temporary folder and removed at the end.
//
//   build-rel/bin/bench_search_memory            run to end, cancelled after 200 ms,
//                                                and one search alone (its speed)
//   VARNEL_BENCH_TREE=dir bench_search_memory    keep the tree in dir (made once)
//
// For each case it prints the peak resident size above idle (VmHWM after
// resetting it through /proc/self/clear_refs), the most threads seen, the
// wall time, and for the cancelled case the time until every search has
// answered and the process's CPU time in the second after the cancel. Each
// case runs in a fresh child process, so memory an earlier case left with the
// allocator does not hide what the next one takes.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "core/tools/find/search.hpp"
#include "protocol/json.hpp"
#include "testing/process_usage.hpp"

using namespace varnel;
using namespace varnel::core;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

double cpu_seconds() {
    rusage ru{};
    getrusage(RUSAGE_SELF, &ru);
    return ru.ru_utime.tv_sec + ru.ru_stime.tv_sec + (ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
}

// 250 folders of 400 files: most of them small, a tenth up to 64 KiB, a few
// up to 1 MiB. Half the files say "common" on most lines, the rest name
// "needle" and a digit on one line in 20,000: the needle searches run to the
// end of the tree, the others stop at the answer's limit.
void make_tree(const fs::path& root) {
    std::mt19937 rng(7);
    const char* words[] = {"alpha", "beta", "gamma", "delta", "value", "index", "count", "buffer", "name", "data"};
    std::string text;
    for (int a = 0; a < 250; ++a) {
        fs::path dir = root / ("dir" + std::to_string(a));
        fs::create_directories(dir);
        for (int f = 0; f < 400; ++f) {
            unsigned pick = rng() % 1000;
            size_t size = pick < 3 ? 256 * 1024 + rng() % (768 * 1024)
                        : pick < 100 ? 8 * 1024 + rng() % (56 * 1024)
                                     : 512 + rng() % 3584;
            bool lots = f % 2 == 0;
            text.clear();
            while (text.size() < size) {
                int n = 2 + rng() % 8;
                if (lots && rng() % 8 != 0) text += "common ";
                for (int w = 0; w < n; ++w) {
                    text += words[rng() % std::size(words)];
                    text += ' ';
                }
                if (!lots && rng() % 20000 == 0) text += "needle " + std::to_string(rng() % 10) + " ";
                text += '\n';
            }
            text.resize(size);
            std::ofstream(dir / ("f" + std::to_string(f) + ".txt"), std::ios::binary) << text;
        }
    }
}

struct Query {
    const char* what;
    SearchParams p;
};

std::vector<Query> queries(const fs::path& root) {
    auto make = [&](const char* pattern, const char* mode, uint64_t context, uint64_t max) {
        SearchParams p;
        p.pattern = pattern;
        p.mode = mode;
        p.context = context;
        p.max = max;
        p.root = root;
        p.path = root;
        return p;
    };
    return {{"content common ctx10", make("common", "content", 10, 1000)},
            {"content needle 7 ctx10", make("needle 7", "content", 10, 1000)},
            {"count needle", make("needle", "count", 0, 1000)},
            {"count e|a", make("e|a", "count", 0, 1000)}};
}

// `only` >= 0 runs that one search alone (its speed, for comparison).
void run_case(const fs::path& root, const char* label, int cancel_after_ms, int only = -1) {
    auto qs = queries(root);
    if (only >= 0) qs = {qs[only]};
    std::atomic<bool> cancelled{false};
    for (auto& q : qs) q.p.cancelled = &cancelled;
    std::vector<uint64_t> scanned(qs.size());
    double cpu_after = 0, answered_ms = 0, wall = 0;
    varnel::test::Peak peak = varnel::test::measure_peak([&] {
        auto t0 = Clock::now();
        std::vector<std::thread> runs;
        std::atomic<int> left{static_cast<int>(qs.size())};
        for (size_t i = 0; i < qs.size(); ++i)
            runs.emplace_back([&, i] {
                json::Value v = search_files(qs[i].p);
                scanned[i] = v.get("files_scanned")->as_uint();
                left.fetch_sub(1);
            });
        if (cancel_after_ms >= 0) {
            std::this_thread::sleep_for(std::chrono::milliseconds(cancel_after_ms));
            cancelled.store(true);
            auto tc = Clock::now();
            double c0 = cpu_seconds();
            while (left.load() > 0) std::this_thread::sleep_for(std::chrono::microseconds(200));
            answered_ms = std::chrono::duration<double, std::milli>(Clock::now() - tc).count();
            std::this_thread::sleep_until(tc + std::chrono::seconds(1));
            cpu_after = cpu_seconds() - c0;
        }
        for (auto& t : runs) t.join();
        wall = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
    });
    std::printf("%-22s peak above idle %7.1f MiB  threads %3ld  wall %7.0f ms", label, peak.rss_kb / 1024.0,
                peak.threads, wall);
    if (cancel_after_ms >= 0) std::printf("  answered %5.1f ms after cancel  cpu in next 1 s %6.3f s", answered_ms, cpu_after);
    std::printf("\n   files scanned:");
    for (size_t i = 0; i < qs.size(); ++i) std::printf(" %s=%lu", qs[i].what, static_cast<unsigned long>(scanned[i]));
    std::printf("\n");
}

}  // namespace

int main() {
    const char* keep = std::getenv("VARNEL_BENCH_TREE");
    fs::path root;
    bool temporary = !keep;
    if (keep) {
        root = keep;
        if (!fs::exists(root / ".complete")) {
            fs::remove_all(root);
            make_tree(root);
            std::ofstream(root / ".complete") << "";
        }
    } else {
        std::string tmpl = (fs::temp_directory_path() / "varnel-bench-XXXXXX").string();
        if (!mkdtemp(tmpl.data())) return 1;
        root = tmpl;
        make_tree(root);
    }
    auto in_child = [&](const char* label, int cancel_after_ms, int only = -1) {
        std::fflush(stdout);
        pid_t pid = fork();
        if (pid == 0) {
            run_case(root, label, cancel_after_ms, only);
            std::fflush(stdout);
            _exit(0);
        }
        int st = 0;
        waitpid(pid, &st, 0);
    };
    // A first pass warms the page cache, so both cases read from memory.
    in_child("warm-up (run to end)", -1);
    in_child("run to end", -1);
    in_child("cancelled at 200 ms", 200);
    in_child("one search alone", -1, 2);
    if (temporary) fs::remove_all(root);
    return 0;
}
