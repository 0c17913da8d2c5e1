// The MCP client against the official TypeScript SDK client, on the same
// server in the same run: server-everything's echo over standard streams
// (one call at a time, 100 in flight, a 4 MiB message) and start to ready;
// over HTTP, echo on server-everything, a 4 MiB answer sent as an event
// stream in 4 KiB chunks by bench/mcp_chunked_server.mjs, and mcp/list
// through the router over three ready servers against three listTools at
// once. The SDK's side runs in bench/mcp_sdk_client.mjs and reports its own
// mean.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>
#include <atomic>
#include <cstdio>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bench/ratio_reporter.hpp"
#include "core/base/runtime.hpp"
#include "core/mcp/window_control.hpp"
#include "core/mcp/server_start.hpp"
#include "core/session/consent.hpp"
#include "core/session/router.hpp"

extern char** environ;

using namespace varnel;
using namespace varnel::core;
namespace asio = boost::asio;

namespace {

const std::string kRoot = VARNEL_SOURCE_DIR;
// Built from kRoot, so it has to be defined after it: globals in one source file are initialised
// in order of definition.
const std::string kEverything = kRoot + "/node_modules/@modelcontextprotocol/server-everything/dist/index.js";

// The runtime: an io_context on two threads, as the application runs it.
struct Runtime {
    asio::io_context io;
    // Keeps io.run() from returning while there is no work. Without it both threads could finish
    // before the first coroutine is started.
    asio::executor_work_guard<asio::io_context::executor_type> guard{io.get_executor()};
    std::vector<std::thread> threads;
    Runtime() {
        // Started in the constructor's body, when io and guard already exist.
        for (int i = 0; i < 2; ++i) threads.emplace_back([this] { io.run(); });
    }
    template <class T>
    T run(asio::awaitable<T> a) {
        // Blocks the caller until the coroutine ends, and get() rethrows what it threw. Call it
        // from the benchmark's thread: on one of the two runtime threads it would block a thread
        // the coroutine may need.
        return asio::co_spawn(io, std::move(a), asio::use_future).get();
    }
};

Runtime& runtime() {
    // Never deleted: its threads are not joined, and destroying a joinable std::thread ends the
    // process through std::terminate.
    static Runtime* r = new Runtime();  // lives to exit, with its servers
    return *r;
}

ServerConfig everything() { return ServerConfig{"everything", "node '" + kEverything + "' stdio", std::nullopt, {}}; }

std::shared_ptr<McpConnection> stdio_connection() {
    // Launched on the first call and then shared by the single-call and in-flight benchmarks. Both
    // fetch it before their loops, so starting the server is not part of their times.
    static auto conn = runtime().run(launch_mcp_server(everything(), McpLimits{})).connection;
    return conn;
}

json::Value echo_params(std::string message) {
    json::Object args;
    args.set("message", std::move(message));
    json::Object p;
    p.set("arguments", std::move(args));
    p.set("name", "echo");
    return json::Value(std::move(p));
}

void ours_call(benchmark::State& state, std::string message) {
    auto conn = stdio_connection();
    // The parameters are built anew for each call, so copying the message is measured too, which
    // matters for the 4 MiB case.
    for (auto _ : state) benchmark::DoNotOptimize(runtime().run(mcp_request(conn, "tools/call", echo_params(message))));
}

void ours_in_flight(benchmark::State& state) {
    auto conn = stdio_connection();
    for (auto _ : state) {
        std::promise<void> done;
        // Atomic because the completion handlers run on either of the two runtime threads.
        std::atomic<int> left{100};
        // One iteration is the whole batch, so the reported time is for 100 calls and not for one.
        for (int i = 0; i < 100; ++i)
            asio::co_spawn(runtime().io, mcp_request(conn, "tools/call", echo_params("m" + std::to_string(i))),
                           [&](std::exception_ptr e, json::Value) {
                               // An exception leaving the handler passes through io.run() and,
                               // with no catch in the thread, ends the process. If it were
                               // swallowed, the count would never reach 0 and the wait below would
                               // hang.
                               if (e) std::rethrow_exception(e);
                               // The decrement yields the new value atomically, so exactly one
                               // handler sees 0 and the promise is set once.
                               if (--left == 0) done.set_value();
                           });
        // Also keeps `done` and `left` in scope while handlers that hold references to them are
        // outstanding.
        done.get_future().wait();
    }
}

void ours_start(benchmark::State& state) {
    for (auto _ : state) {
        // The result is dropped at the end of each iteration, so releasing it is part of the
        // measured time.
        auto launched = runtime().run(launch_mcp_server(everything(), McpLimits{}));
        benchmark::DoNotOptimize(launched.tools.size());
    }
}

// Runs the SDK's client for `count` operations and reports its mean as each
// iteration's time.
void sdk(benchmark::State& state, std::string args) {
    std::string cmd = "node '" + kRoot + "/bench/mcp_sdk_client.mjs' " + args;
    // Stays negative if the process cannot be started or prints no number, and both cases are
    // reported as one failure below.
    double seconds = -1;
    if (FILE* p = popen(cmd.c_str(), "r")) {
        if (std::fscanf(p, "%lf", &seconds) != 1) seconds = -1;
        pclose(p);
    }
    if (seconds < 0) {
        state.SkipWithError(("failed: " + cmd).c_str());
        return;
    }
    // The loop does no work; it records the same mean each time, so the reported average is that
    // mean whatever the iteration count. The fixed Iterations() in the registrations also spares
    // the script from being run again while the library looks for a suitable count.
    for (auto _ : state) state.SetIterationTime(seconds);
}

// For "call" and 2000 this yields: stdio call 2000 node '<server path>' stdio. The single quotes
// are read by the shell that popen starts.
std::string stdio_args(const char* op, int count) {
    return std::string("stdio ") + op + " " + std::to_string(count) + " node '" + kEverything + "' stdio";
}

// A node HTTP server on a free loopback port, in a process group of its own,
// ended at exit.
struct NodeHttp {
    pid_t pid = -1;
    int port = 0;
    NodeHttp(std::vector<std::string> argv) {
        int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        // Zero-initialised, so the port is 0 and bind lets the system choose a free one.
        // getsockname then reads the chosen port back, and the socket is closed so that node can
        // listen there.
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
        socklen_t len = sizeof a;
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
        ::close(fd);
        port = ntohs(a.sin_port);
        std::vector<std::string> env{"PORT=" + std::to_string(port)};
        for (char** e = environ; *e; ++e) env.emplace_back(*e);
        // These hold raw pointers into the strings of `argv` and `env`, so both vectors must be
        // complete before the first pointer is taken: growing one could move its strings. Each
        // list ends in the null pointer that posix_spawnp requires.
        std::vector<char*> av, ev;
        for (auto& s : argv) av.push_back(s.data());
        av.push_back(nullptr);
        for (auto& s : env) ev.push_back(s.data());
        ev.push_back(nullptr);
        posix_spawnattr_t attr;
        posix_spawnattr_init(&attr);
        // With the attribute's default group of 0, the child leads a new process group whose id is
        // its own pid. The destructor relies on this.
        posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        // Keeps the server's output from mixing with the benchmark's results.
        posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
        posix_spawnp(&pid, "node", &fa, &attr, av.data(), ev.data());
        posix_spawn_file_actions_destroy(&fa);
        posix_spawnattr_destroy(&attr);
        // Waits until the server accepts a connection: up to 1500 tries with 20 ms between them,
        // about 30 seconds. Each try uses a new socket, because one whose connect failed cannot be
        // reused portably.
        for (int i = 0; i < 1500; ++i) {
            int c = ::socket(AF_INET, SOCK_STREAM, 0);
            a.sin_port = htons(static_cast<uint16_t>(port));
            bool up = ::connect(c, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
            ::close(c);
            if (up) break;
            usleep(20000);
        }
    }
    // The negative pid signals the whole group, so processes node has started in it end too.
    // waitpid then collects the child.
    ~NodeHttp() {
        ::kill(-pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
    }
    std::string url() const { return "http://127.0.0.1:" + std::to_string(port) + "/mcp"; }
};

NodeHttp& everything_http() {
    // Started on first use and shared by the HTTP call and the mcp/list benchmarks, for both
    // clients.
    static NodeHttp peer({"node", kEverything, "streamableHttp"});
    return peer;
}
NodeHttp& chunked_http() {
    static NodeHttp peer({"node", kRoot + "/bench/mcp_chunked_server.mjs"});
    return peer;
}

std::shared_ptr<McpConnection> http_connection(const std::string& url) {
    // Has a URL and no command, the reverse of everything(). Each call launches a new connection,
    // so the benchmarks call it once before their loops.
    return runtime().run(launch_mcp_server(ServerConfig{"web", std::nullopt, url, {}}, McpLimits{})).connection;
}

void ours_http_call(benchmark::State& state) {
    auto conn = http_connection(everything_http().url());
    for (auto _ : state) benchmark::DoNotOptimize(runtime().run(mcp_request(conn, "tools/call", echo_params("hello"))));
}

json::Value big_params() {
    json::Object args;
    // 4 << 20 is 4,194,304 bytes, which in chunks of 4096 makes 1024 chunks.
    args.set("bytes", 4 << 20);
    args.set("chunk", 4096);
    json::Object p;
    p.set("arguments", std::move(args));
    p.set("name", "big");
    return json::Value(std::move(p));
}

void ours_http_chunked(benchmark::State& state) {
    auto conn = http_connection(chunked_http().url());
    for (auto _ : state) benchmark::DoNotOptimize(runtime().run(mcp_request(conn, "tools/call", big_params())));
}

// mcp/list through the router, over three ready servers (three sessions on
// one server-everything).
void ours_mcp_list(benchmark::State& state) {
    std::vector<ServerConfig> three;
    for (const char* name : {"a", "b", "c"}) three.push_back(ServerConfig{name, std::nullopt, everything_http().url(), {}});
    // The registry is shared by the whole process, so this changes it for whatever runs later; the
    // last line of the function empties it again.
    runtime().run(set_mcp(mcp_registry(), three));
    // Polls until each row says "ready", for at most about 30 seconds (1500 times 20 ms), so that
    // connecting does not fall into the measured loop.
    for (int i = 0; i < 1500; ++i) {
        bool ready = true;
        json::Value rows = mcp_registry().mcp_status();
        for (const auto& row : rows.as_array())
            ready = ready && row.get("state")->as_string() == "ready";
        if (ready) break;
        usleep(20000);
    }
    DeviceContext ctx{kRoot, new_consent_state(ConsentMode::Off)};
    for (auto _ : state) {
        auto list = runtime().run(route_rpc(ctx, "mcp/list", json::Value::object()));
        // An empty list would be quick to produce and look like a good time, so it is reported as
        // an error.
        if (list.get("tools")->as_array().empty()) state.SkipWithError("no tools offered");
    }
    runtime().run(set_mcp(mcp_registry(), std::vector<ServerConfig>{}));
}

// `urls` may hold several addresses separated by spaces; the list benchmark passes the same one
// three times.
std::string http_args(const char* op, int count, const std::string& urls) {
    return std::string("http ") + op + " " + std::to_string(count) + " " + urls;
}

}  // namespace

// The count given to Iterations matches the one passed to the SDK's script in the partner line, so
// both means cover 2000 calls. The two names share the part before the slash, which pairs them.
BENCHMARK_CAPTURE(ours_call, "hello", std::string("hello"))->Name("stdio_call/ours")->UseRealTime()->Iterations(2000);
BENCHMARK_CAPTURE(sdk, "call", stdio_args("call", 2000))->Name("stdio_call/sdk")->UseManualTime()->Iterations(2000);
BENCHMARK(ours_in_flight)->Name("stdio_100_in_flight/ours")->UseRealTime()->Iterations(50);
BENCHMARK_CAPTURE(sdk, "inflight", stdio_args("inflight", 50))->Name("stdio_100_in_flight/sdk")->UseManualTime()->Iterations(50);
BENCHMARK_CAPTURE(ours_call, "4MiB", std::string(4 << 20, 'x'))->Name("stdio_echo_4MiB/ours")->UseRealTime()->Iterations(20);
BENCHMARK_CAPTURE(sdk, "big", stdio_args("big", 20))->Name("stdio_echo_4MiB/sdk")->UseManualTime()->Iterations(20);
BENCHMARK(ours_start)->Name("stdio_start/ours")->UseRealTime()->Iterations(10);
BENCHMARK_CAPTURE(sdk, "start", stdio_args("start", 10))->Name("stdio_start/sdk")->UseManualTime()->Iterations(10);
BENCHMARK(ours_http_call)->Name("http_call/ours")->UseRealTime()->Iterations(1000);
// BENCHMARK_CAPTURE places its arguments inside a lambda, so everything_http() is evaluated when
// this benchmark runs, not at program start. A server started here is ready before sdk() launches
// its script.
BENCHMARK_CAPTURE(sdk, "http_call", http_args("call", 1000, everything_http().url()))
    ->Name("http_call/sdk")->UseManualTime()->Iterations(1000);
BENCHMARK(ours_http_chunked)->Name("http_4MiB_in_4KiB_chunks/ours")->UseRealTime()->Iterations(20);
BENCHMARK_CAPTURE(sdk, "http_chunked", http_args("chunked", 20, chunked_http().url()))
    ->Name("http_4MiB_in_4KiB_chunks/sdk")->UseManualTime()->Iterations(20);
// The three configurations in ours_mcp_list point at one server, just as the SDK's line repeats
// one URL, so both sides put their load on a single process.
BENCHMARK(ours_mcp_list)->Name("mcp_list_3_servers/ours")->UseRealTime()->Iterations(100);
BENCHMARK_CAPTURE(sdk, "list", http_args("list", 100, everything_http().url() + " " + everything_http().url() + " " + everything_http().url()))
    ->Name("mcp_list_3_servers/sdk")->UseManualTime()->Iterations(100);

int main(int argc, char** argv) { return varnel::bench::run_with_ratios(argc, argv, "ours"); }
