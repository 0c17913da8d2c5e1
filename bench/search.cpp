// Walk, glob and search against rg and fd on the same trees, warm and cold.
// The full-scan cases ("e2e/…") call the device's own fs_search through a
// logged-in loopback session and run rg in the same iteration, alternating,
// with patterns no answer limit stops early; they report the medians and
// their ratio (ours / rg) as counters.
//
//   build/bin/bench_search                         warm page cache
//   build/bin/bench_search --benchmark_filter=e2e  only the full-scan cases
//   VARNEL_BENCH_COLD=1 build/bin/bench_search     page cache dropped before every run (needs root)
//   VARNEL_BENCH_THREADS=N                         searches on N threads instead of one per core
//
// fd 8.6 has no --no-require-git: outside a repository it reads no
// .gitignore, so it sees a few more files of the generated tree than we do.
//
// Trees: /usr/include, /usr/share and a generated tree of 200,000 small files
// beside the build's bin folder (made on first use; VARNEL_BENCH_TREE moves it).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "bench/session_fixture.hpp"
#include "core/tools/find/find.hpp"
#include "core/tools/find/search.hpp"
#include "protocol/json.hpp"

extern char** environ;

using namespace varnel;
using namespace varnel::core;
namespace fs = std::filesystem;

namespace {

bool cold() {
    const char* c = std::getenv("VARNEL_BENCH_COLD");
    return c && *c && std::string(c) != "0";
}

void drop_caches() {
    sync();
    int fd = open("/proc/sys/vm/drop_caches", O_WRONLY);
    if (fd >= 0) {
        (void)!write(fd, "3", 1);
        close(fd);
    }
}

std::string generated_tree() {
    const char* env = std::getenv("VARNEL_BENCH_TREE");
    // Beside the build's bin folder unless told otherwise.
    std::string root = env ? env : fs::read_symlink("/proc/self/exe").parent_path().parent_path().string() + "/bench-tree";
    if (fs::exists(root + "/.complete")) return root;
    fs::remove_all(root);
    std::mt19937 rng(12345);
    const char* words[] = {"int",    "return", "struct", "static", "const",  "value",   "error", "buffer",
                           "length", "count",  "index",  "config", "handle", "options", "PATH",  "Error",
                           "for",    "while",  "if",     "else",   "{",      "}",       "(",     ");",
                           "=",      "+=",     "0",      "1",      "42",     "1000",    "name",  "data"};
    // 200 top folders × 10 sub-folders × 100 files, a few ignore files among them.
    for (int a = 0; a < 200; ++a) {
        for (int b = 0; b < 10; ++b) {
            fs::path dir = fs::path(root) / ("pkg" + std::to_string(a)) / ("mod" + std::to_string(b));
            fs::create_directories(dir);
            for (int f = 0; f < 100; ++f) {
                std::string text;
                int lines = 5 + rng() % 40;
                for (int l = 0; l < lines; ++l) {
                    int n = 1 + rng() % 10;
                    for (int w = 0; w < n; ++w) {
                        text += words[rng() % std::size(words)];
                        text += ' ';
                    }
                    if (rng() % 5000 == 0) text += "needle_literal ";
                    text += '\n';
                }
                const char* ext = f % 4 == 0 ? ".h" : f % 4 == 1 ? ".c" : f % 4 == 2 ? ".txt" : ".md";
                std::ofstream(dir / ("file" + std::to_string(f) + ext)) << text;
            }
        }
        if (a % 50 == 0) std::ofstream(fs::path(root) / ("pkg" + std::to_string(a)) / ".gitignore") << "*.md\n";
    }
    std::ofstream(root + "/.complete") << "";
    return root;
}

struct Tree {
    const char* label;
    std::string path;
};

std::vector<Tree> trees() {
    return {{"include", "/usr/include"}, {"share", "/usr/share"}, {"gen200k", generated_tree()}};
}

// Runs a command with its output thrown away; its exit status is ignored
// (rg answers 1 when nothing matched).
void run_quiet(const std::vector<std::string>& argv, const std::string& cwd) {
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
    std::string script = "cd \"$0\" && exec \"$@\"";
    std::vector<char*> args = {const_cast<char*>("/bin/sh"), const_cast<char*>("-c"), script.data(),
                               const_cast<char*>(cwd.c_str())};
    for (auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid;
    if (posix_spawn(&pid, "/bin/sh", &fa, nullptr, args.data(), environ) == 0) {
        int status;
        waitpid(pid, &status, 0);
    }
    posix_spawn_file_actions_destroy(&fa);
}

template <class F>
void timed(benchmark::State& state, F&& f) {
    for (auto _ : state) {
        if (cold()) {
            state.PauseTiming();
            drop_caches();
            state.ResumeTiming();
        }
        f();
    }
}

// ------------------------------------------------------------------ cases

void walk_ours(benchmark::State& state, std::string tree) {
    timed(state, [&] {
        // Like the tools, each file's path text is made and written out (to /dev/null).
        auto w = make_walker(tree, false);
        size_t files = 0;
        int out = open("/dev/null", O_WRONLY);
        std::string text, buf;
        WalkEntry e;
        while (w->next(e)) {
            if (!e.is_file()) continue;
            ++files;
            to_slash_path_into(text, tree, e.path);
            buf += text;
            buf += '\n';
            if (buf.size() > (64 << 10)) {
                (void)!write(out, buf.data(), buf.size());
                buf.clear();
            }
        }
        (void)!write(out, buf.data(), buf.size());
        close(out);
        state.counters["files"] = static_cast<double>(files);
    });
}

void run_tool(benchmark::State& state, std::vector<std::string> argv, std::string tree) {
    timed(state, [&] { run_quiet(argv, tree); });
}

void glob_ours(benchmark::State& state, std::string tree, std::string pattern) {
    timed(state, [&] {
        auto r = glob_files(tree, tree, pattern, 1000);
        benchmark::DoNotOptimize(r);
    });
}

void search_ours(benchmark::State& state, std::string tree, std::string pattern, bool icase, std::string mode,
                 uint64_t max) {
    SearchParams p;
    p.pattern = pattern;
    p.ignore_case = icase;
    p.mode = mode;
    p.max = max;
    p.root = tree;
    p.path = tree;
    if (const char* t = std::getenv("VARNEL_BENCH_THREADS")) p.threads = static_cast<unsigned>(std::atoi(t));
    timed(state, [&] {
        auto r = search_files(p);
        benchmark::DoNotOptimize(r);
        if (auto* t = r.get("files_scanned")) state.counters["scanned"] = static_cast<double>(t->as_uint());
    });
}

struct SearchCase {
    const char* label;
    const char* pattern;
    bool icase;
};

const SearchCase kSearches[] = {
    {"literal", "PATH_MAX", false},
    {"regex_literal", "struct \\w+_ops", false},
    {"icase_word", "error", true},
    {"no_literal", "[A-Z]{3,}_[0-9]+", false},
};

// ------------------------------------------------------------------ full scans, end to end

// Each matches fewer files than an answer holds in every tree, so neither
// side stops before it has read every file.
const SearchCase kFullScans[] = {
    {"literal", "PATH_MAX", false},
    {"literal_no_match", "qzxv_never_matches", false},
    {"alternation", "PM_RESUME|PATH_MAX|EXIT_FAILURE", false},
    {"regex_literal", "struct \\w+_ops", false},
    {"no_literal", "[A-Z]{4,}_[0-9]{4,}[a-z]", false},
    {"icase_words", "invalid argument", true},
    {"icase_flag_word", "(?i)mutex", false},
};

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

void end_to_end(benchmark::State& state, std::string tree, SearchCase c, std::string mode) {
    varnel::bench::LiveSession session(tree);
    json::Object args{{"pattern", c.pattern}, {"mode", mode}, {"max", 1000}};
    if (c.icase) args.set("ignore_case", true);
    std::string request = varnel::bench::frame(
        1, R"({"id":1,"method":"tools/call","params":{"name":"fs_search","arguments":)" +
               json::to_string(json::Value(std::move(args))) + "}}");
    std::vector<std::string> rg = {"rg", "--no-config", "--no-require-git", "--max-filesize", "1M",
                                   mode == "files" ? "-l" : "-c"};
    if (c.icase) rg.push_back("-i");
    rg.push_back("-e");
    rg.push_back(c.pattern);
    std::string first = session.call(request);
    if (first.find("\"truncated\"") != std::string::npos || first.find("\"error\":{") != std::string::npos) {
        state.SkipWithError(("not a full scan: " + first.substr(0, 200)).c_str());
        return;
    }
    using clock = std::chrono::steady_clock;
    std::vector<double> ours, theirs;
    for (auto _ : state) {
        if (cold()) drop_caches();
        auto t0 = clock::now();
        benchmark::DoNotOptimize(session.call(request));
        auto t1 = clock::now();
        if (cold()) drop_caches();
        auto t2 = clock::now();
        run_quiet(rg, tree);
        auto t3 = clock::now();
        ours.push_back(std::chrono::duration<double, std::milli>(t1 - t0).count());
        theirs.push_back(std::chrono::duration<double, std::milli>(t3 - t2).count());
    }
    state.counters["ours_ms"] = median(ours);
    state.counters["rg_ms"] = median(theirs);
    state.counters["ratio"] = median(ours) / median(theirs);
}

void register_all() {
    auto opts = [](benchmark::internal::Benchmark* b) {
        // The machine is shared: the best of three runs is the figure compared.
        b->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(cold() ? 1 : 3)->Repetitions(3);
        b->ReportAggregatesOnly(true)->ComputeStatistics("min", [](const std::vector<double>& v) {
            return *std::min_element(v.begin(), v.end());
        });
    };
    for (auto& t : trees()) {
        for (auto& c : kFullScans)
            for (const char* mode : {"count", "files"})
                benchmark::RegisterBenchmark(("e2e/" + std::string(t.label) + "/" + c.label + "/" + mode).c_str(),
                                             end_to_end, t.path, c, std::string(mode))
                    ->Unit(benchmark::kMillisecond)
                    ->UseRealTime()
                    ->Iterations(cold() ? 3 : 9);
    }
    for (auto& t : trees()) {
        std::string L = t.label;
        opts(benchmark::RegisterBenchmark(("walk/" + L + "/ours").c_str(), walk_ours, t.path));
        opts(benchmark::RegisterBenchmark(("walk/" + L + "/rg_files").c_str(), run_tool,
                                          std::vector<std::string>{"rg", "--no-config", "--no-require-git", "--files"},
                                          t.path));
        opts(benchmark::RegisterBenchmark(("walk/" + L + "/fd").c_str(), run_tool,
                                          std::vector<std::string>{"fdfind", "-t", "f"}, t.path));
        opts(benchmark::RegisterBenchmark(("glob/" + L + "/ours").c_str(), glob_ours, t.path, "*.h"));
        opts(benchmark::RegisterBenchmark(("glob/" + L + "/fd").c_str(), run_tool,
                                          std::vector<std::string>{"fdfind", "-t", "f", "-g", "*.h"},
                                          t.path));
        for (auto& s : kSearches) {
            std::string base = "search/" + L + "/" + s.label;
            // count mode answers for every file, up to 1000 of them: the closest to rg -c.
            opts(benchmark::RegisterBenchmark((base + "/ours_count").c_str(), search_ours, t.path, s.pattern, s.icase,
                                              "count", 1000));
            // The default content answer (100 matches) may stop early.
            opts(benchmark::RegisterBenchmark((base + "/ours_content").c_str(), search_ours, t.path, s.pattern,
                                              s.icase, "content", 100));
            std::vector<std::string> rg = {"rg", "--no-config", "--no-require-git", "--max-filesize", "1M", "-c"};
            if (s.icase) rg.push_back("-i");
            rg.push_back("-e");
            rg.push_back(s.pattern);
            opts(benchmark::RegisterBenchmark((base + "/rg").c_str(), run_tool, rg, t.path));
        }
    }
}

}  // namespace

int main(int argc, char** argv) {
    register_all();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
