// What a search holds while it runs: results waiting for a slow consumer,
// threads and memory across searches running at once, and the CPU a
// cancelled search leaves behind. Sizes and times are read from /proc.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "core/tools/find/file_scan.hpp"
#include "core/tools/find/find.hpp"
#include "core/tools/find/ordered_run.hpp"
#include "core/tools/find/search.hpp"
#include "testing/process_usage.hpp"
#include "testing/tool_test_util.hpp"

#if defined(__SANITIZE_ADDRESS__)
// Blocks the sanitizer holds back after they are freed would count as held
// by the search.
extern "C" const char* __asan_default_options() { return "quarantine_size_mb=4"; }
#endif

using namespace varnel;
using namespace varnel::core;
using varnel::test::measure_peak;
using varnel::test::Peak;
using varnel::test::status_field;
using varnel::test::TempDir;
using varnel::test::touch;
namespace fs = std::filesystem;

namespace {

// User and system time of the whole process, in clock ticks.
long cpu_ticks() {
    std::ifstream f("/proc/self/stat");
    std::string all((std::istreambuf_iterator<char>(f)), {});
    std::istringstream rest(all.substr(all.rfind(')') + 2));
    std::string field;
    long utime = 0, stime = 0;
    for (int k = 3; k <= 15 && rest >> field; ++k) {
        if (k == 14) utime = std::atol(field.c_str());
        if (k == 15) stime = std::atol(field.c_str());
    }
    return utime + stime;
}

// 4000 files of 300 lines, every line holding "line": any search for it has
// far more to say than an answer can take.
class SearchMemory : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        tree_ = new TempDir;
        std::string text;
        for (int l = 0; l < 300; ++l) text += "line " + std::to_string(l) + " of a file that says a lot\n";
        for (int d = 0; d < 40; ++d)
            for (int f = 0; f < 100; ++f) touch(*tree_ / ("d" + std::to_string(d)) / ("f" + std::to_string(f) + ".txt"), text);
    }
    static void TearDownTestSuite() {
        delete tree_;
        tree_ = nullptr;
    }
    static SearchParams params(const std::string& mode) {
        SearchParams p;
        p.pattern = "line";
        p.mode = mode;
        p.context = 10;
        p.max = 1000;
        p.root = tree_->path;
        p.path = tree_->path;
        return p;
    }
    static inline TempDir* tree_ = nullptr;
};

// A consumer that stalls on its first file: the scanners run ahead, and what
// they keep for it stays within the run's budget, not every file's matches.
// The results still come in walk order, equal to a run on one thread.
TEST_F(SearchMemory, StalledConsumerHoldsABoundedAmount) {
    Job job;
    job.mode = Mode::Content;
    job.limit = 1000;
    job.context = 10;
    job.compiled = compile_search("line", false, false);
    auto run = [&](unsigned threads, bool stall) {
        WalkConfig cfg;
        cfg.threads = threads;
        Walker w(tree_->path, cfg);
        WalkEntry e;
        EXPECT_TRUE(w.next(e));
        // One digest per file, so the test itself holds little.
        std::vector<std::pair<std::string, size_t>> seen;
        run_ordered(job, w, tree_->path.string(), nullptr, nullptr, [&](std::string_view rel, FileResult& r) {
            if (stall && seen.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(1500));
            size_t digest = std::hash<uint64_t>()(r.n);
            if (r.hits)
                for (auto& rec : r.hits->records)
                    digest = digest * 31 + std::hash<std::string>()(std::to_string(rec.line) + (rec.ctx ? "-" : ":") + rec.text);
            seen.emplace_back(std::string(rel), digest);
            return true;
        });
        return seen;
    };
    std::vector<std::pair<std::string, size_t>> alone = run(1, false), stalled;
    ASSERT_EQ(alone.size(), 4000u);
    Peak peak = measure_peak([&] { stalled = run(16, true); });
    EXPECT_EQ(stalled, alone);
    EXPECT_LT(peak.rss_kb, 64 * 1024) << "threads " << peak.threads;
}

// Searches at once share one set of threads and stay small; each answers
// what it answers alone. One that is cancelled part way leaves nothing
// running once it has answered.
TEST_F(SearchMemory, ConcurrentAndCancelledSearches) {
    unsigned hw = std::max(1u, std::thread::hardware_concurrency());
    long shared_threads = std::min(2 * hw, 32u);
    struct Case {
        const char* mode;
        const char* pattern;
        bool cancel;
    };
    const Case cases[] = {{"content", "line", false}, {"count", "line", false}, {"files", "line", false},
                          {"count", "never", true}};
    auto params_of = [](const Case& c) {
        SearchParams p = params(c.mode);
        p.pattern = c.pattern;
        return p;
    };
    std::vector<json::Value> alone;
    for (const Case& c : cases) alone.push_back(c.cancel ? json::Value() : search_files(params_of(c)));

    std::atomic<bool> cancelled{false};
    std::vector<json::Value> together(std::size(cases));
    long before = status_field("Threads");
    Peak peak = measure_peak([&] {
        std::vector<std::thread> runs;
        for (size_t i = 0; i < std::size(cases); ++i)
            runs.emplace_back([&, i] {
                SearchParams p = params_of(cases[i]);
                if (cases[i].cancel) p.cancelled = &cancelled;
                together[i] = search_files(p);
            });
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        cancelled.store(true);
        for (auto& t : runs) t.join();
    });
    for (size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(cases[i].mode);
        ASSERT_TRUE(together[i].get("files_scanned"));
        if (cases[i].cancel) continue;
        EXPECT_GT(together[i].get("files_scanned")->as_uint(), 0u);
        EXPECT_EQ(json::to_string(together[i]), json::to_string(alone[i]));
    }
    // The searches' own threads, the sampler and the shared set at most.
    EXPECT_LE(peak.threads, before + static_cast<long>(std::size(cases)) + 1 + shared_threads);
    EXPECT_LT(peak.rss_kb, 96 * 1024);

    // Nothing keeps running once the searches have answered.
    long t0 = cpu_ticks();
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    EXPECT_LE(cpu_ticks() - t0, 5);
}

}  // namespace
