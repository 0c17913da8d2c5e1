// exec of `true` beside a bare posix_spawn of it, and bytes_get over a 100 MB
// file beside sha256sum of it, in the same run.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>

#include "bench/ratio_reporter.hpp"
#include "core/base/runtime.hpp"
#include "core/session/consent.hpp"
#include "core/tools/tools.hpp"

// Times device tool calls beside child processes started directly, in one run, so that both sides
// meet the same machine. Each tool case builds a ToolCall with call() and drives it to its end
// through run_tool, while each baseline goes through spawn_and_wait. They share the directory that
// work_dir() makes on first use, and main deletes it once the cases are done.
extern char** environ;

using namespace varnel;
using namespace varnel::core;
namespace fs = std::filesystem;

namespace {

constexpr size_t kFileSize = 100u << 20;

// Each call gets an io_context of its own, run on the calling thread, so setting one up is part of
// the time measured. The future then hands over the result or rethrows what the tool threw.
json::Value run_tool(ToolCall call) {
    boost::asio::io_context io;
    auto fut = boost::asio::co_spawn(io, run_device_tool(std::move(call)), boost::asio::use_future);
    io.run();
    core::wait_blocking_pool_idle();  // before `io` goes
    return fut.get();
}

const fs::path& work_dir() {
    static fs::path dir = [] {
        std::string tmpl = (fs::temp_directory_path() / "varnel-bench-XXXXXX").string();
        fs::path p = ::mkdtemp(tmpl.data());
        std::ofstream f(p / "big.bin", std::ios::binary);
        // The fixed seed gives the same bytes in every run: 100 blocks of 1 MiB, each filled by
        // 131,072 draws of 8 bytes.
        std::mt19937_64 rng(3);
        std::string block(1 << 20, '\0');
        for (size_t done = 0; done < kFileSize; done += block.size()) {
            for (size_t i = 0; i < block.size(); i += 8) {
                uint64_t r = rng();
                std::memcpy(block.data() + i, &r, 8);
            }
            f.write(block.data(), static_cast<std::streamsize>(block.size()));
        }
        return p;
    }();
    return dir;
}

ToolCall call(std::string name, json::Value args) {
    ToolCall c;
    c.name = std::move(name);
    c.arguments = std::move(args);
    c.access = ToolAccess::Full;
    c.root = work_dir();
    c.consent = new_consent_state(ConsentMode::Off);
    return c;
}

int spawn_and_wait(std::vector<std::string> args) {
    std::vector<char*> argv;
    // The pointers lead into args, which is taken by value and so outlives the spawn; posix_spawnp
    // needs the null after them to find the end.
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
    pid_t pid;
    int rc = posix_spawnp(&pid, argv[0], &fa, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    if (rc != 0) return -1;
    int status = 0;
    ::waitpid(pid, &status, 0);
    // The raw wait status, not the exit code: a child that exits with 1 gives 256.
    return status;
}

void exec_true_ours(benchmark::State& state) {
    json::Value args = json::Value::object();
    args["cmd"] = "true";
    for (auto _ : state) {
        json::Value v = run_tool(call("exec", args));
        if (!v.get("code")) state.SkipWithError("no exit code");
    }
}
BENCHMARK(exec_true_ours)->Name("exec_true/ours")->UseRealTime();

void exec_true_spawn(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(spawn_and_wait({"true"}));
}
BENCHMARK(exec_true_spawn)->Name("exec_true/posix_spawn")->UseRealTime();

void get_100mb_ours(benchmark::State& state) {
    // Makes the file before the loop, so that writing it is not timed.
    work_dir();
    for (auto _ : state) {
        uint64_t offset = 0;
        for (;;) {
            json::Value a = json::Value::object();
            a["path"] = "big.bin";
            a["offset"] = offset;
            json::Value v = run_tool(call("bytes_get", a));
            if (v.get("last")->as_bool()) break;
            offset += 1u << 20;  // every part but the last is 1 MiB
        }
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kFileSize));
}
BENCHMARK(get_100mb_ours)->Name("sha256_100MB/ours")->UseRealTime()->Unit(benchmark::kMillisecond);

void get_100mb_sha256sum(benchmark::State& state) {
    const std::string path = (work_dir() / "big.bin").string();
    for (auto _ : state) benchmark::DoNotOptimize(spawn_and_wait({"sha256sum", path}));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kFileSize));
}
BENCHMARK(get_100mb_sha256sum)->Name("sha256_100MB/sha256sum")->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    // UseRealTime adds "/real_time" to the case names, so the text that picks out our side carries
    // it too.
    int rc = varnel::bench::run_with_ratios(argc, argv, "ours/real_time");  // real time: the work is in child processes
    std::error_code ec;
    // With the error code overload a failed removal does not throw, and rc is still returned.
    fs::remove_all(work_dir(), ec);
    return rc;
}
