// fs_read of the first and the last page of a 200 MB log and fs_edit in a
// 10 MB file, beside sed, head and tail doing the same on the same files
// (the two editors each on a copy of its own, so any order of cases works).
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <unistd.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "core/base/runtime.hpp"
#include "core/session/consent.hpp"
#include "core/tools/tools.hpp"
#include "protocol/error.hpp"

namespace fs = std::filesystem;
using namespace varnel;
using namespace varnel::core;

namespace {

// Generates a large log and two identical text files in a temporary directory, then times device
// tools and shell commands on them. The files are made by the first call of files() and removed
// when its static object is destroyed at exit. Tool cases go through run_tool, which runs one
// coroutine to its end, and the others through shell, so their times include starting a shell. The
// cases that read leave the files as they were, while the two that edit switch one line back and
// forth and remember its state between runs.
struct Files {
    fs::path dir, log, big, big_sed;
    uint64_t log_lines = 0;
    Files() {
        std::string tmpl = (fs::temp_directory_path() / "varnel-bench-XXXXXX").string();
        dir = ::mkdtemp(tmpl.data());
        log = dir / "app.log";
        big = dir / "big.txt";
        big_sed = dir / "big_sed.txt";
        std::ofstream out(log, std::ios::binary);
        std::string line;
        char buf[160];
        size_t bytes = 0;
        for (uint64_t i = 0; bytes < 200u * 1000 * 1000; ++i) {
            int n = std::snprintf(buf, sizeof buf,
                                  "2026-12-17T01:%02u:%02u.%03uZ INFO worker-%u request %llu handled in %u ms\n",
                                  unsigned(i / 60000 % 60), unsigned(i / 1000 % 60), unsigned(i % 1000),
                                  unsigned(i % 16), static_cast<unsigned long long>(i), unsigned(i * 7 % 900));
            out.write(buf, n);
            bytes += static_cast<size_t>(n);
            ++log_lines;
        }
        out.close();
        std::ofstream b(big, std::ios::binary);
        for (uint64_t i = 0; i < 10u * 1000 * 1000 / 40; ++i) {
            int n = std::snprintf(buf, sizeof buf, "    value_%07llu = compute(%llu);\n",
                                  static_cast<unsigned long long>(i), static_cast<unsigned long long>(i));
            b.write(buf, n);
        }
        b.close();
        fs::copy_file(big, big_sed);
    }
    ~Files() {
        std::error_code ec;
        fs::remove_all(dir, ec);
    }
};

Files& files() {
    static Files f;
    return f;
}

// The coroutine is detached, so it hands its outcome back through out and err, which it captures
// by reference; they stay valid because io.run() returns before this function does. A tool's Error
// is kept as text and thrown again here as a runtime_error, which ends the benchmark instead of
// timing a failed call.
json::Value run_tool(const std::string& name, json::Value args) {
    static auto consent = new_consent_state(ConsentMode::Off);
    boost::asio::io_context io;
    ToolCall call;
    call.name = name;
    call.arguments = std::move(args);
    call.access = ToolAccess::Root;
    call.root = files().dir;
    call.consent = consent;
    json::Value out;
    std::string err;
    auto run = [&]() -> boost::asio::awaitable<void> {
        try {
            out = co_await run_device_tool(std::move(call));
        } catch (const Error& e) {
            err = e.message();
        }
    };
    boost::asio::co_spawn(io, run, boost::asio::detached);
    io.run();
    wait_blocking_pool_idle();  // before `io` goes
    if (!err.empty()) throw std::runtime_error(err);
    return out;
}

void shell(const std::string& cmd) {
    // Any nonzero status counts as a failure, whether the shell could not be started or the
    // command itself failed.
    if (std::system(cmd.c_str()) != 0) throw std::runtime_error("failed: " + cmd);
}

// The process's high-water mark, in KiB on Linux. It never falls, so a case shows growth only
// where it goes above the peak of everything run before it.
long max_rss_kib() {
    struct rusage ru;
    getrusage(RUSAGE_SELF, &ru);
    return ru.ru_maxrss;
}

void BM_FsReadFirstPage(benchmark::State& state) {
    // Makes the files before the first memory reading and the loop, so that neither the growth nor
    // the time includes generating them.
    files();
    long before = max_rss_kib();
    for (auto _ : state) benchmark::DoNotOptimize(run_tool("fs_read", json::Object{{"path", "app.log"}}));
    state.counters["peak_rss_growth_MiB"] = double(max_rss_kib() - before) / 1024;
    // Counts the whole log for each call, although one page is returned, so the rate tells how
    // fast the file is gone through.
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(fs::file_size(files().log)));
}

void BM_FsReadLastPage(benchmark::State& state) {
    uint64_t offset = files().log_lines - 399;
    long before = max_rss_kib();
    for (auto _ : state)
        benchmark::DoNotOptimize(run_tool("fs_read", json::Object{{"path", "app.log"}, {"offset", offset}}));
    state.counters["peak_rss_growth_MiB"] = double(max_rss_kib() - before) / 1024;
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(fs::file_size(files().log)));
}

void BM_SedFirstPage(benchmark::State& state) {
    std::string cmd = "sed -n '1,400p' '" + files().log.string() + "' > /dev/null";
    for (auto _ : state) shell(cmd);
}

void BM_SedLastPage(benchmark::State& state) {
    uint64_t n = files().log_lines;
    std::string cmd =
        "sed -n '" + std::to_string(n - 399) + "," + std::to_string(n) + "p' '" + files().log.string() + "' > /dev/null";
    for (auto _ : state) shell(cmd);
}

void BM_HeadFirstPage(benchmark::State& state) {
    std::string cmd = "head -n 400 '" + files().log.string() + "' > /dev/null";
    for (auto _ : state) shell(cmd);
}

void BM_TailLastPage(benchmark::State& state) {
    // On a regular file tail can look for the last lines from the end, so it need not read the
    // whole log.
    std::string cmd = "tail -n 400 '" + files().log.string() + "' > /dev/null";
    for (auto _ : state) shell(cmd);
}

// The count of lines fs_read reports needs the whole file: wc -l is the floor.
void BM_WcLines(benchmark::State& state) {
    std::string cmd = "wc -l '" + files().log.string() + "' > /dev/null";
    for (auto _ : state) shell(cmd);
}

// fs_read's first page and wc -l alternating in one run: medians and their
// ratio (ours / wc) as counters, which a loaded machine disturbs least.
void BM_FsReadFirstPageVsWc(benchmark::State& state) {
    files();
    std::string cmd = "wc -l '" + files().log.string() + "' > /dev/null";
    using clock = std::chrono::steady_clock;
    std::vector<double> ours, wc;
    for (auto _ : state) {
        auto t0 = clock::now();
        benchmark::DoNotOptimize(run_tool("fs_read", json::Object{{"path", "app.log"}}));
        auto t1 = clock::now();
        shell(cmd);
        auto t2 = clock::now();
        ours.push_back(std::chrono::duration<double, std::milli>(t1 - t0).count());
        wc.push_back(std::chrono::duration<double, std::milli>(t2 - t1).count());
    }
    auto median = [](std::vector<double> v) {
        std::sort(v.begin(), v.end());
        // Takes a copy to sort. 15 samples give the one at index 7, and an even count such as 4
        // gives the mean of those at 1 and 2. The list must not be empty.
        return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
    };
    state.counters["ours_ms"] = median(ours);
    state.counters["wc_ms"] = median(wc);
    state.counters["ratio"] = median(ours) / median(wc);
}

void BM_FsEdit10MB(benchmark::State& state) {
    files();
    static bool flip = false;  // the state of this case's file outlives one run of the loop
    for (auto _ : state) {
        // Back and forth, so every run really changes the file.
        json::Object args{{"path", "big.txt"}};
        // The first run adds a space after the semicolon and the next takes it away. The number
        // occurs on one line of the file, and the newline in old_text keeps the form without the
        // space from matching the one with it.
        args.set("old_text", flip ? "compute(125000); \n" : "compute(125000);\n");
        args.set("new_text", flip ? "compute(125000);\n" : "compute(125000); \n");
        benchmark::DoNotOptimize(run_tool("fs_edit", json::Value(std::move(args))));
        // Reached only when the edit succeeded, since run_tool throws otherwise, so the flag keeps
        // matching what the file holds.
        flip = !flip;
    }
}

void BM_SedInPlace10MB(benchmark::State& state) {
    // Separate from the flag of the fs_edit case, because each case changes its own copy and may
    // run a different number of times.
    static bool flip = false;
    for (auto _ : state) {
        // The $ ties the match to the end of the line, as the newline does for fs_edit. sed exits
        // with 0 even when nothing matched, so shell would not notice a flag out of step with the
        // file.
        std::string expr = flip ? "s/compute(125000); $/compute(125000);/" : "s/compute(125000);$/compute(125000); /";
        shell("sed -i '" + expr + "' '" + files().big_sed.string() + "'");
        flip = !flip;
    }
}

}  // namespace

// Wall time is used throughout because the shell cases do their work in child processes, which
// this process's CPU time leaves out.
BENCHMARK(BM_FsReadFirstPage)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_FsReadLastPage)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SedFirstPage)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SedLastPage)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_HeadFirstPage)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_TailLastPage)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_WcLines)->Unit(benchmark::kMillisecond)->UseRealTime();
// The fixed count gives each median 15 samples, however long one pass takes.
BENCHMARK(BM_FsReadFirstPageVsWc)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(15);
BENCHMARK(BM_FsEdit10MB)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SedInPlace10MB)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_MAIN();
