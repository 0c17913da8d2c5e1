// The local bridge's broadcast: events per second from emit_ui_event to 10
// connected clients, one of which never reads after its welcome, beside a
// Node `ws` broadcast server sending the same events to the same clients
// (bench/bridge_peers.js) in the same run, and then on its own how the
// stalled client's backlog grows until it is dropped.
//
// The readers are sent bursts they can take: emitting waits while a reader's
// backlog is above a few MiB (the Node server queues everything at once and
// never drops), so no reader reaches the cap and all of them finish. The
// stalled client alone is then flooded until the cap drops it.
//
//   bench_bridge [EVENTS [PAYLOAD_BYTES]]     (default 400000 events of 200 bytes)
//   --benchmark_repetitions=N                 N alternating rounds, medians printed
// Other --benchmark_* flags are taken and ignored, so the bench runs with the others' flags.
#include <stdlib.h>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "desktop/bridge/broadcast.hpp"
#include "desktop/bridge/listener.hpp"
#include "desktop/platform/known_folders.hpp"
#include "protocol/json.hpp"
#include "testing/child_process.hpp"
#include "testing/test_util.hpp"

namespace fs = std::filesystem;
using namespace varnel;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int kClients = 10;

double seconds_since(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

std::unique_ptr<test::ChildProcess> clients(const std::string& url, const std::string& token, int count, int events) {
    auto c = std::make_unique<test::ChildProcess>(std::vector<std::string>{
        "node", BRIDGE_PEERS_SCRIPT, "clients", url, token, std::to_string(count), std::to_string(events)});
    if (!c->wait_prefix("ready", std::chrono::seconds(30))) throw std::runtime_error("the clients did not connect");
    return c;
}

// Waits for the nine readers; gives the events per second from `start` to "all-done".
double finish(test::ChildProcess& c, Clock::time_point start, const char* who, int events) {
    if (!c.wait_prefix("all-done", std::chrono::minutes(5))) throw std::runtime_error("the readers did not finish");
    double total = seconds_since(start);
    std::printf("%-6s %d events to %d readers in %.2f s: %.0f events/s (%.0f texts/s sent)\n", who, events,
                kClients - 1, total, events / total, events * double(kClients - 1) / total);
    return events / total;
}

// A reader's backlog above this makes emitting wait: a burst a reader takes
// well inside the cap.
constexpr size_t kBurstBytes = size_t(4) << 20;

// The largest backlog among the readers: while the stalled client is still
// connected its backlog, which only grows, is the largest and is left out.
size_t readers_backlog() {
    auto backlogs = desktop::bridge::bridge_client_backlogs();
    std::vector<size_t> bytes;
    for (auto& [id, b] : backlogs) bytes.push_back(b);
    std::sort(bytes.rbegin(), bytes.rend());
    if (bytes.size() == kClients) bytes.erase(bytes.begin());
    return bytes.empty() ? 0 : bytes.front();
}

double ours_throughput(const std::string& url, const std::string& token, int events, const json::Value& payload) {
    auto c = clients(url, token, kClients, events);
    const auto start = Clock::now();
    int waits = 0;
    for (int i = 1; i <= events; ++i) {
        desktop::bridge::emit_ui_event(nullptr, "varnel-chat", payload);
        if (i % 256 == 0)
            while (readers_backlog() > kBurstBytes) {
                ++waits;
                std::this_thread::sleep_for(std::chrono::microseconds(200));
            }
    }
    std::printf("ours: emitting took %.2f s (%d short waits for the readers)\n", seconds_since(start), waits);
    double rate = finish(*c, start, "ours", events);
    for (uint64_t id : desktop::bridge::bridge_client_ids()) desktop::bridge::remove_bridge_client(id);
    return rate;
}

// The stalled client on its own, flooded until it is dropped.
void ours_drop(const std::string& url, const std::string& token, const json::Value& payload, size_t payload_bytes) {
    // Twice what the cap holds, in events, is more than enough to reach it.
    const int limit = static_cast<int>(2 * desktop::bridge::ClientQueue::kDefaultLimit / std::max<size_t>(payload_bytes, 1));
    auto c = clients(url, token, 1, limit);
    const int step = std::max(limit / 40, 1);
    std::printf("ours: the stalled client's backlog (MiB) every %d events:", step);
    const auto start = Clock::now();
    int dropped_after = -1;
    for (int i = 1; i <= limit && dropped_after < 0; ++i) {
        desktop::bridge::emit_ui_event(nullptr, "varnel-chat", payload);
        if (i % 1000 == 0 || i % step == 0) {
            auto backlogs = desktop::bridge::bridge_client_backlogs();
            if (backlogs.empty()) dropped_after = i;
            if (i % step == 0 && !backlogs.empty()) {
                std::printf(" %.1f", double(backlogs.front().second) / (1 << 20));
                std::fflush(stdout);
            }
        }
    }
    std::printf("\n");
    if (dropped_after >= 0)
        std::printf("ours: the stalled client was dropped after %d events (%.2f s)\n", dropped_after, seconds_since(start));
    else
        std::printf("ours: the stalled client was not dropped within %d events\n", limit);
    for (uint64_t id : desktop::bridge::bridge_client_ids()) desktop::bridge::remove_bridge_client(id);
}

double node_throughput(int events, size_t payload_bytes) {
    test::ChildProcess server({"node", BRIDGE_PEERS_SCRIPT, "server"}, {.stdin_pipe = true});
    auto port = server.wait_prefix("port ", std::chrono::seconds(30));
    if (!port) throw std::runtime_error("the node server did not start");
    auto c = clients("ws://127.0.0.1:" + port->substr(5) + "/", "-", kClients, events);
    const auto start = Clock::now();
    server.send("go " + std::to_string(events) + " " + std::to_string(payload_bytes));
    auto sent = server.wait_prefix("sent ", std::chrono::minutes(5));
    std::printf("node: queued everything in %.2f s; the stalled client's buffer then held %.1f MiB (never dropped)\n",
                seconds_since(start), sent ? std::stod(sent->substr(5)) / (1 << 20) : -1.0);
    return finish(*c, start, "node", events);
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> plain;
    int rounds = 1;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (a.starts_with("--benchmark_repetitions=")) rounds = std::max(1, std::atoi(a.c_str() + std::strlen("--benchmark_repetitions=")));
        else if (!a.starts_with("--")) plain.push_back(a);
    }
    const int events = std::max(plain.size() > 0 ? std::atoi(plain[0].c_str()) : 400000, 1);
    const size_t payload_bytes = plain.size() > 1 ? std::strtoul(plain[1].c_str(), nullptr, 10) : 200;
    const json::Value payload{std::string(payload_bytes, 'x')};

    test::TempDir config;
    ::setenv("XDG_CONFIG_HOME", config.path.c_str(), 1);
    boost::asio::io_context ioc;
    auto work = boost::asio::make_work_guard(ioc);
    std::vector<std::thread> threads;
    for (int i = 0; i < 3; ++i) threads.emplace_back([&] { ioc.run(); });
    desktop::bridge::start_bridge_listener(ioc.get_executor(), {});
    const fs::path file = desktop::platform::app_data_folder() / "bridge.json";
    for (int i = 0; i < 500 && !fs::exists(file); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    std::stringstream text;
    text << std::ifstream(file).rdbuf();
    json::Value info = json::parse(text.str());
    const std::string url = "ws://127.0.0.1:" + std::to_string(info.get("port")->as_uint()) + "/";
    const std::string token = info.get("token")->as_string();

    std::vector<double> ours, node;
    for (int r = 0; r < rounds; ++r) {
        // Alternating which goes first, so neither always meets the warmer machine.
        if (r % 2 == 0) {
            ours.push_back(ours_throughput(url, token, events, payload));
            node.push_back(node_throughput(events, payload_bytes));
        } else {
            node.push_back(node_throughput(events, payload_bytes));
            ours.push_back(ours_throughput(url, token, events, payload));
        }
    }
    ours_drop(url, token, payload, payload_bytes);
    std::printf("\nmedians of %d: ours %.0f events/s, node %.0f events/s; ratio (node time / ours) %.2f\n", rounds,
                median(ours), median(node), median(ours) / median(node));

    work.reset();
    ioc.stop();
    for (auto& t : threads) t.join();
    return 0;
}
