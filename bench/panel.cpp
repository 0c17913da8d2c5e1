// The side panel's file search against fd on the same tree, and how long one
// `open_in_editor` holds the main thread while it searches.
//
//   build/release/bin/bench_panel     (scripts/bench panel builds it optimised)
//
// The tree: 50,000 entries (20 folders of 25 folders of small files) with one
// needle.rs in the last folder, beside the build's bin folder (made on first
// use; VARNEL_BENCH_PANEL_TREE moves it). 50,000 is the most entries the
// search reads, so a name found once costs a whole walk, as does a name that
// is nowhere. fd walks on every core unless told -j1; its figures include
// starting the process (about a millisecond).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench/ratio_reporter.hpp"
#include "core/session/panel_files.hpp"
#include "core/session/project_folders.hpp"
#include "desktop/commands/editor.hpp"
#include "protocol/error.hpp"

extern char** environ;

using namespace varnel;
namespace fs = std::filesystem;

namespace {

constexpr int kEntries = 50000;

fs::path bench_home() {
    const char* env = std::getenv("VARNEL_BENCH_PANEL_TREE");
    return env ? fs::path(env) : fs::read_symlink("/proc/self/exe").parent_path().parent_path() / "bench-panel";
}

// The tree, made once; its marker sits outside it so the walk does not count it.
std::string panel_tree() {
    const fs::path home = bench_home();
    const fs::path tree = home / "tree";
    if (fs::exists(home / "complete")) return tree.string();
    fs::remove_all(home);
    std::vector<fs::path> leaves;
    int entries = 0;
    for (int a = 0; a < 20; ++a) {
        for (int b = 0; b < 25; ++b) {
            fs::path dir = tree / ("pkg" + std::to_string(a)) / ("mod" + std::to_string(b));
            fs::create_directories(dir);
            leaves.push_back(dir);
            entries += b == 0 ? 2 : 1;
        }
    }
    // Files round the leaves until one entry is left for the needle.
    for (int i = 0; entries < kEntries - 1; ++i, ++entries)
        std::ofstream(leaves[static_cast<size_t>(i) % leaves.size()] / ("file" + std::to_string(i) + ".rs")) << "x\n";
    std::ofstream(leaves.back() / "needle.rs") << "x\n";
    std::ofstream(home / "complete") << "";
    return tree.string();
}

void run_quiet(const std::vector<std::string>& argv, const std::string& cwd) {
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addchdir_np(&fa, cwd.c_str());
    std::vector<char*> args;
    for (auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid;
    if (posix_spawnp(&pid, args[0], &fa, nullptr, args.data(), environ) == 0) {
        int status;
        waitpid(pid, &status, 0);
    }
    posix_spawn_file_actions_destroy(&fa);
}

void find_ours(benchmark::State& state, std::string tree, std::string name) {
    core::set_folders({tree});
    for (auto _ : state) {
        auto hits = core::find_file_in_folder(tree, name);
        benchmark::DoNotOptimize(hits);
        state.counters["hits"] = static_cast<double>(hits.size());
    }
}

void run_tool(benchmark::State& state, std::vector<std::string> argv, std::string tree) {
    for (auto _ : state) run_quiet(argv, tree);
}

// One call as the main thread makes it: the search, then (for a hit) starting
// the editor. The stand-in IDE is /bin/true; a miss answers the no-file text.
void open_in_editor_stall(benchmark::State& state, std::string tree, std::string name) {
    core::set_folders({tree});
    const fs::path bin = bench_home() / "bin";
    fs::create_directories(bin);
    if (!fs::exists(bin / "idea")) fs::create_symlink("/bin/true", bin / "idea");
    const std::string saved = std::getenv("PATH");
    ::setenv("PATH", bin.c_str(), 1);
    for (auto _ : state) {
        try {
            desktop::open_in_editor("jetbrains", tree, name, 12);
        } catch (const Error& e) {
            benchmark::DoNotOptimize(e);
        }
    }
    ::setenv("PATH", saved.c_str(), 1);
}

void register_all() {
    auto opts = [](benchmark::internal::Benchmark* b) {
        // The machine is shared: the best of five runs is the figure compared.
        b->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5)->Repetitions(5);
        b->ReportAggregatesOnly(true)->ComputeStatistics("min", [](const std::vector<double>& v) {
            return *std::min_element(v.begin(), v.end());
        });
    };
    const std::string tree = panel_tree();
    opts(benchmark::RegisterBenchmark("find_needle/ours", find_ours, tree, "needle.rs"));
    opts(benchmark::RegisterBenchmark("find_needle/fd", run_tool,
                                      std::vector<std::string>{"fdfind", "-u", "-t", "f", "-g", "needle.rs"}, tree));
    opts(benchmark::RegisterBenchmark("find_needle/fd_j1", run_tool,
                                      std::vector<std::string>{"fdfind", "-u", "-j1", "-t", "f", "-g", "needle.rs"},
                                      tree));
    opts(benchmark::RegisterBenchmark("open_in_editor_stall/hit", open_in_editor_stall, tree, "needle.rs"));
    opts(benchmark::RegisterBenchmark("open_in_editor_stall/miss", open_in_editor_stall, tree, "absent.rs"));
    opts(benchmark::RegisterBenchmark("open_in_editor_stall/direct", open_in_editor_stall, tree,
                                      "pkg19/mod24/needle.rs"));
}

}  // namespace

int main(int argc, char** argv) {
    register_all();
    return bench::run_with_ratios(argc, argv, "ours");
}
