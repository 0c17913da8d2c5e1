// The device session on loopback TLS: the round trip of one small tools/call
// (a file read, which visits the blocking pool), of a request that does no
// blocking work (initialize), and the throughput with 100 requests in flight,
// beside a plain WebSocket
// echo over the same kind of connection (pinned TLS, the same client), which
// is the limit the session is compared against.
#include <benchmark/benchmark.h>

#include "bench/ratio_reporter.hpp"
#include "bench/session_fixture.hpp"
#include "protocol/json.hpp"
#include "protocol/ws_client.hpp"

using namespace varnel;
using namespace varnel::bench;

namespace {

std::string small_call(int id) {
    return frame(1, R"({"id":)" + std::to_string(id) +
                        R"(,"method":"tools/call","params":{"name":"fs_read","arguments":{"path":"small.txt"}}})");
}

std::string initialize_call(int id) {
    return frame(1, R"({"id":)" + std::to_string(id) + R"(,"method":"initialize","params":{}})");
}

void session(benchmark::State& st, int in_flight, std::string msg) {
    auto& f = fixture();
    auto consent = core::new_consent_state(core::ConsentMode::Off);
    auto running = asio::co_spawn(asio::make_strand(f.ioc()),
                                  core::serve_device_session(f.root(), std::nullopt, f.url(), consent,
                                                             [](const std::string&) {}),
                                  asio::use_future);
    auto server = f.accept(true);
    for (auto _ : st) f.server_round(*server, in_flight, msg);
    st.SetItemsProcessed(st.iterations() * in_flight);
    server->next_layer().next_layer().close();
    running.wait();
}

void echo(benchmark::State& st, int in_flight) {
    auto& f = fixture();
    auto tls = core::pinned_tls_connector(f.pin());
    auto connect = [&]() -> asio::awaitable<std::shared_ptr<protocol::WsConnection>> {
        co_return co_await protocol::ws_connect(f.url(), &tls, std::chrono::seconds(15));
    };
    auto client_future = asio::co_spawn(f.ioc(), connect(), asio::use_future);
    auto server = f.accept(false);
    auto client = client_future.get();
    f.start_echo(server);
    // The device's side of the echo: send a request-sized message, read it back.
    const std::string msg = small_call(7);
    auto round = [&client, &msg, in_flight]() -> asio::awaitable<void> {
        for (int i = 0; i < in_flight; ++i) co_await client->write_binary(msg);
        for (int i = 0; i < in_flight; ++i) co_await client->read();
    };
    for (auto _ : st) asio::co_spawn(client->get_executor(), round(), asio::use_future).get();
    st.SetItemsProcessed(st.iterations() * in_flight);
    client->shutdown();
}

}  // namespace

// Named "group/impl" against the echo: the ratios printed at the end are each
// row's median time over the echo's in its group (a file read's and an
// initialize's round trip, and 100 file reads in flight), below 1 meaning
// faster than the echo.
BENCHMARK_CAPTURE(session, round_trip, 1, small_call(7))->Name("round_trip/fs_read")->UseRealTime()->Repetitions(5);
BENCHMARK_CAPTURE(session, no_blocking_work, 1, initialize_call(7))
    ->Name("round_trip/initialize")
    ->UseRealTime()
    ->Repetitions(5);
BENCHMARK_CAPTURE(echo, round_trip, 1)->Name("round_trip/echo")->UseRealTime()->Repetitions(5);
BENCHMARK_CAPTURE(session, in_flight_100, 100, small_call(7))
    ->Name("in_flight_100/fs_read")
    ->UseRealTime()
    ->Repetitions(5);
BENCHMARK_CAPTURE(echo, in_flight_100, 100)->Name("in_flight_100/echo")->UseRealTime()->Repetitions(5);

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    varnel::bench::RatioReporter reporter("echo");
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
