// Kept conversations: the main-thread stall of conv_list over 10,000 stored
// conversations with 1 KiB heads and of conv_events over one conversation of
// 100,000 events, beside a python3 script doing the same reads and JSON
// parsing of the same files (bench/kept.py). A stall is the command's body
// plus writing its answer as the JSON text the page receives; python's time
// is taken inside the script, so its start-up is not counted. Warm page cache.
#include <benchmark/benchmark.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <stdexcept>
#include <string>

#include "bench/ratio_reporter.hpp"
#include "core/session/keystore.hpp"
#include "desktop/commands/conversations.hpp"

extern char** environ;

namespace fs = std::filesystem;
using namespace varnel;

namespace {

constexpr int kStored = 10'000;
constexpr int kEvents = 100'000;
const char* const kBigId = "ffffffff-ffff-ffff-ffff-ffffffffffff";

// Gives a distinct id for each n in a UUID's layout: 36 characters and the terminator, which fit
// the 40-byte buffer. The product wraps modulo 2^32, and as the multiplier is odd, different n
// give different first groups. For n = 1 the result is 9e3779b1-0001-4001-8007-000000000001.
std::string id_of(int n) {
    char buf[40];
    std::snprintf(buf, sizeof buf, "%08x-%04x-4%03x-8%03x-%012x", n * 2654435761u, n & 0xffff, n % 4096, (n * 7) % 4096,
                  n);
    return buf;
}

// About 1 KiB of head, shaped like the server's.
std::string head_of(const std::string& id, int events, std::mt19937& rng) {
    // Fourteen words, matching both uses of `% 14` below. None contains a quote or a backslash, so
    // they go into the JSON text without escaping.
    static const char* words[] = {"refactor", "the",   "parser", "résumé", "tests", "fix",    "build",
                                  "deploy",   "中文", "notes",  "review", "flaky", "memory", "cache"};
    std::string title, summary;
    for (int i = 0; i < 6; ++i) title += std::string(i ? " " : "") + words[rng() % 14];
    while (summary.size() < 800) summary += std::string(summary.empty() ? "" : " ") + words[rng() % 14];
    // `events` must agree with the number of event lines the caller writes after the head: 3 for
    // the small files, kEvents for the big one.
    return "{\"archived\":false,\"created_at\":1735689600123,\"events\":" + std::to_string(events) +
           ",\"folder\":\"/home/user/projects/app\",\"id\":\"" + id + "\",\"model\":\"default\",\"summary\":\"" +
           summary + "\",\"title\":\"" + title + "\",\"updated_at\":1735693200456}";
}

std::string event_of(int i, std::mt19937& rng) {
    static const char* kinds[] = {"user", "assistant", "tool_use", "tool_result"};
    std::string text;
    // A target of 40 to 399 bytes. The text may end a few bytes above it, as whole pieces are
    // appended. A line break goes in as the two-character JSON escape, so an event stays on one
    // line of the file.
    size_t len = 40 + rng() % 360;
    while (text.size() < len) text += (rng() % 9 == 0) ? "\\n" : (rng() % 13 == 0) ? "é " : "word ";
    // Timestamps lie one second apart. The largest step, 99,999 * 1000, still fits an int.
    return "[" + std::to_string(1735689600000 + i * 1000) + ",\"" + kinds[rng() % 4] + "\",\"" + text + "\"]";
}

// The files both sides read, in a temporary directory of their own that lives as long as this
// object. Both folders are filled in the constructor, so a benchmark that uses just one of them
// still waits for both.
struct Store {
    fs::path config, list_folder, big_file;
    uint64_t list_bytes = 0, events_bytes = 0;

    Store() {
        std::string tmpl = (fs::temp_directory_path() / "varnel-bench-kept-XXXXXX").string();
        // mkdtemp replaces the XXXXXX inside the string it is given, so it needs the writable
        // buffer of `tmpl`. XDG_CONFIG_HOME is then pointed at the new directory, before a command
        // runs; the commands are given only the folder names "many" and "big".
        config = ::mkdtemp(tmpl.data());
        ::setenv("XDG_CONFIG_HOME", config.c_str(), 1);
        fs::path app = config / std::string(core::kApplicationIdentifier) / "conversations";
        list_folder = app / "many";
        fs::create_directories(list_folder);
        fs::create_directories(app / "big");
        // One generator runs through the whole store, so the contents depend on the order of the
        // calls below. Adding a draw anywhere changes the text that follows it.
        std::mt19937 rng(31);
        for (int n = 0; n < kStored; ++n) {
            std::string id = id_of(n);
            std::ofstream out(list_folder / (id + ".quarnconv"), std::ios::binary);
            // The file layout is a format line, one line of head, then one line for each event.
            std::string body = "QuarnCONV1\n" + head_of(id, 3, rng) + "\n";
            for (int e = 0; e < 3; ++e) body += event_of(e, rng) + "\n";
            out << body;
            list_bytes += body.size();
        }
        big_file = app / "big" / (std::string(kBigId) + ".quarnconv");
        // This stream is closed only when the constructor returns, and its last bytes reach the
        // file then. store() hands out the object after that, so readers find the file complete.
        std::ofstream out(big_file, std::ios::binary);
        std::string head = "QuarnCONV1\n" + head_of(kBigId, kEvents, rng) + "\n";
        out << head;
        // Counts the whole file, format line and head included; both conv_events benchmarks use it
        // for their throughput.
        events_bytes = head.size();
        for (int e = 0; e < kEvents; ++e) {
            std::string line = event_of(e, rng) + "\n";
            out << line;
            events_bytes += line.size();
        }
    }
    ~Store() {
        std::error_code ec;
        // The error_code overload keeps a failed removal from throwing out of the destructor.
        fs::remove_all(config, ec);
    }
};

// Built on the first call, which the benchmarks make before their timed loops, and removed at
// normal exit.
Store& store() {
    static Store s;
    return s;
}

// The python3 peer, started once and fed one request a line.
class Python {
public:
    Python() {
        int to[2], from[2];
        if (::pipe(to) != 0 || ::pipe(from) != 0) throw std::runtime_error("pipe");
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        // The child reads requests on its standard input and answers on its standard output; its
        // standard error stays the one it inherits.
        posix_spawn_file_actions_adddup2(&fa, to[0], 0);
        posix_spawn_file_actions_adddup2(&fa, from[1], 1);
        // The child must not keep the parent's ends. Holding the write end of its own input, it
        // would never see end of file after the parent closes in_.
        posix_spawn_file_actions_addclose(&fa, to[1]);
        posix_spawn_file_actions_addclose(&fa, from[0]);
        char* argv[] = {const_cast<char*>("python3"), const_cast<char*>(KEPT_PYTHON_SCRIPT), nullptr};
        if (posix_spawnp(&pid_, "python3", &fa, nullptr, argv, environ) != 0) throw std::runtime_error("python3");
        // The parent then closes the child's two ends. With its copy of the write end gone,
        // reading from out_ meets end of file if python exits, and run() throws instead of waiting
        // forever.
        posix_spawn_file_actions_destroy(&fa);
        ::close(to[0]);
        ::close(from[1]);
        in_ = ::fdopen(to[1], "w");
        out_ = ::fdopen(from[0], "r");
    }
    ~Python() {
        // in_ is closed before waitpid, as that is what tells the script that no more requests
        // will come. Waiting with the pipe still open could block both processes.
        std::fclose(in_);
        std::fclose(out_);
        int status;
        ::waitpid(pid_, &status, 0);
    }
    struct Timing {
        double seconds = 0, read_seconds = 0;
        unsigned long long answer_bytes = 0;
    };
    // The request's time inside python (in all, and before writing the
    // answer), and the answer's length.
    Timing run(const std::string& request) {
        // The newline ends the request, so the request itself must not contain one.
        std::fprintf(in_, "%s\n", request.c_str());
        // A stream on a pipe is fully buffered. Without the flush the request could stay in this
        // process while the read below waits for its answer.
        std::fflush(in_);
        Timing t;
        // Expects total seconds, read seconds and answer length, in that order. End of file or
        // other output converts fewer than three values and ends in the exception.
        if (std::fscanf(out_, "%lf %lf %llu", &t.seconds, &t.read_seconds, &t.answer_bytes) != 3)
            throw std::runtime_error("python3 failed");
        return t;
    }

private:
    pid_t pid_ = -1;
    FILE* in_ = nullptr;
    FILE* out_ = nullptr;
};

Python& python() {
    static Python p;
    return p;
}

// Runs one command and writes its answer; the body's own share of the time
// goes to the read_ms counter.
template <class Body>
void stall(benchmark::State& state, Body body) {
    size_t answer = 0;
    double body_seconds = 0;
    for (auto _ : state) {
        auto t0 = std::chrono::steady_clock::now();
        json::Value value = body();
        // Only the command's body is added here. Writing the text, and freeing the value and the
        // text at the end of the iteration, count in the benchmark's own time but not in read_ms.
        body_seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        std::string text = json::to_string(value);
        answer = text.size();
        benchmark::DoNotOptimize(text);
    }
    state.counters["answer_MB"] = double(answer) / 1e6;
    // kAvgIterations divides the sum by the number of iterations: 0.5 s over 10 iterations is 500
    // / 10 = 50 ms.
    state.counters["read_ms"] = benchmark::Counter(body_seconds * 1e3, benchmark::Counter::kAvgIterations);
}

void ConvListOurs(benchmark::State& state) {
    // Called for its side effects: the files and the environment variable must be in place before
    // conv_list runs, and their creation must stay out of the timing.
    store();
    stall(state, [] { return desktop::conv_list("many"); });
}

void python_stall(benchmark::State& state, const std::string& request) {
    uint64_t answer = 0;
    double read_seconds = 0;
    for (auto _ : state) {
        Python::Timing t = python().run(request);
        // Uses the script's own measurement, so the pipe traffic and the first start of python do
        // not count. It takes effect through UseManualTime in the registration.
        state.SetIterationTime(t.seconds);
        read_seconds += t.read_seconds;
        answer = t.answer_bytes;
    }
    state.counters["answer_MB"] = double(answer) / 1e6;
    state.counters["read_ms"] = benchmark::Counter(read_seconds * 1e3, benchmark::Counter::kAvgIterations);
}

void ConvListPython(benchmark::State& state) { python_stall(state, "list " + store().list_folder.string()); }

void ConvEventsOurs(benchmark::State& state) {
    store();
    stall(state, [] { return desktop::conv_events("big", kBigId); });
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(store().events_bytes));
}

void ConvEventsPython(benchmark::State& state) {
    python_stall(state, "events " + store().big_file.string());
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(store().events_bytes));
}

}  // namespace

// UseRealTime adds "/real_time" to the reported name, which is why main() passes "ours/real_time"
// as the suffix. Changing the clock or the name here means changing that string too.
BENCHMARK(ConvListOurs)->Name("conv_list/ours")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(ConvListPython)->Name("conv_list/python3")->Unit(benchmark::kMillisecond)->UseManualTime();
BENCHMARK(ConvEventsOurs)->Name("conv_events/ours")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(ConvEventsPython)->Name("conv_events/python3")->Unit(benchmark::kMillisecond)->UseManualTime();

// Ours runs on wall-clock time (it is the main thread's stall), python3 on the time it reports.
int main(int argc, char** argv) { return varnel::bench::run_with_ratios(argc, argv, "ours/real_time"); }
