// The MCP client against the official TypeScript SDK client, on the same
// server in the same run: server-everything's echo over standard streams
// (one call at a time, 100 in flight, a 4 MiB message) and start to ready.
// The SDK's side runs in bench/mcp_sdk_client.mjs and reports its own mean.
#include <benchmark/benchmark.h>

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
#include "core/mcp/launch.hpp"

using namespace varnel;
using namespace varnel::core;
namespace asio = boost::asio;

namespace {

const std::string kRoot = VARNEL_SOURCE_DIR;
const std::string kEverything = kRoot + "/node_modules/@modelcontextprotocol/server-everything/dist/index.js";

// The runtime: an io_context on two threads, as the application runs it.
struct Runtime {
    asio::io_context io;
    asio::executor_work_guard<asio::io_context::executor_type> guard{io.get_executor()};
    std::vector<std::thread> threads;
    Runtime() {
        for (int i = 0; i < 2; ++i) threads.emplace_back([this] { io.run(); });
    }
    template <class T>
    T run(asio::awaitable<T> a) {
        return asio::co_spawn(io, std::move(a), asio::use_future).get();
    }
};

Runtime& runtime() {
    static Runtime* r = new Runtime();  // lives to exit, with its servers
    return *r;
}

ServerConfig everything() { return ServerConfig{"everything", "node '" + kEverything + "' stdio", std::nullopt, {}}; }

std::shared_ptr<McpConnection> stdio_connection() {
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
    for (auto _ : state) benchmark::DoNotOptimize(runtime().run(mcp_request(conn, "tools/call", echo_params(message))));
}

void ours_in_flight(benchmark::State& state) {
    auto conn = stdio_connection();
    for (auto _ : state) {
        std::promise<void> done;
        std::atomic<int> left{100};
        for (int i = 0; i < 100; ++i)
            asio::co_spawn(runtime().io, mcp_request(conn, "tools/call", echo_params("m" + std::to_string(i))),
                           [&](std::exception_ptr e, json::Value) {
                               if (e) std::rethrow_exception(e);
                               if (--left == 0) done.set_value();
                           });
        done.get_future().wait();
    }
}

void ours_start(benchmark::State& state) {
    for (auto _ : state) {
        auto launched = runtime().run(launch_mcp_server(everything(), McpLimits{}));
        benchmark::DoNotOptimize(launched.tools.size());
    }
}

// Runs the SDK's client for `count` operations and reports its mean as each
// iteration's time.
void sdk(benchmark::State& state, std::string args) {
    std::string cmd = "node '" + kRoot + "/bench/mcp_sdk_client.mjs' " + args;
    double seconds = -1;
    if (FILE* p = popen(cmd.c_str(), "r")) {
        if (std::fscanf(p, "%lf", &seconds) != 1) seconds = -1;
        pclose(p);
    }
    if (seconds < 0) {
        state.SkipWithError(("failed: " + cmd).c_str());
        return;
    }
    for (auto _ : state) state.SetIterationTime(seconds);
}

std::string stdio_args(const char* op, int count) {
    return std::string("stdio ") + op + " " + std::to_string(count) + " node '" + kEverything + "' stdio";
}

}  // namespace

BENCHMARK_CAPTURE(ours_call, "hello", std::string("hello"))->Name("stdio_call/ours")->UseRealTime()->Iterations(2000);
BENCHMARK_CAPTURE(sdk, "call", stdio_args("call", 2000))->Name("stdio_call/sdk")->UseManualTime()->Iterations(2000);
BENCHMARK(ours_in_flight)->Name("stdio_100_in_flight/ours")->UseRealTime()->Iterations(50);
BENCHMARK_CAPTURE(sdk, "inflight", stdio_args("inflight", 50))->Name("stdio_100_in_flight/sdk")->UseManualTime()->Iterations(50);
BENCHMARK_CAPTURE(ours_call, "4MiB", std::string(4 << 20, 'x'))->Name("stdio_echo_4MiB/ours")->UseRealTime()->Iterations(20);
BENCHMARK_CAPTURE(sdk, "big", stdio_args("big", 20))->Name("stdio_echo_4MiB/sdk")->UseManualTime()->Iterations(20);
BENCHMARK(ours_start)->Name("stdio_start/ours")->UseRealTime()->Iterations(10);
BENCHMARK_CAPTURE(sdk, "start", stdio_args("start", 10))->Name("stdio_start/sdk")->UseManualTime()->Iterations(10);

int main(int argc, char** argv) { return varnel::bench::run_with_ratios(argc, argv, "ours"); }
