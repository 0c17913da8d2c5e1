// The local bridge's broadcast: events per second from emit_ui_event to 10
// connected clients, one of which never reads after its welcome, beside a
// Node `ws` broadcast server sending the same events to the same clients
// (bench/bridge_peers.js) in the same run. Prints how the stalled client's
// backlog grows until it is dropped, how long emitting took, and when the
// nine readers had everything (they keep up when that is close to the end of
// emitting).
//
//   bench_bridge [EVENTS [PAYLOAD_BYTES]]     (default 400000 events of 200 bytes)
#include <stdlib.h>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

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

std::unique_ptr<test::ChildProcess> clients(const std::string& url, const std::string& token, int events) {
    auto c = std::make_unique<test::ChildProcess>(std::vector<std::string>{
        "node", BRIDGE_PEERS_SCRIPT, "clients", url, token, std::to_string(kClients), std::to_string(events)});
    if (!c->wait_prefix("ready", std::chrono::seconds(30))) throw std::runtime_error("the clients did not connect");
    return c;
}

// Waits for the nine readers; gives the seconds from `start` to the first
// "done" and to "all-done".
void finish(test::ChildProcess& c, Clock::time_point start, const char* who, int events) {
    if (!c.wait_prefix("all-done", std::chrono::minutes(5))) throw std::runtime_error("the readers did not finish");
    double total = seconds_since(start);
    std::printf("%-6s %d events to %d readers in %.2f s: %.0f events/s (%.0f texts/s sent)\n", who, events,
                kClients - 1, total, events / total, events * double(kClients - 1) / total);
}

}  // namespace

int main(int argc, char** argv) {
    const int events = argc > 1 ? std::atoi(argv[1]) : 400000;
    const size_t payload_bytes = argc > 2 ? std::strtoul(argv[2], nullptr, 10) : 200;
    const std::string payload(payload_bytes, 'x');

    test::TempDir config;
    ::setenv("XDG_CONFIG_HOME", config.path.c_str(), 1);
    boost::asio::io_context ioc;
    auto work = boost::asio::make_work_guard(ioc);
    std::vector<std::thread> threads;
    for (int i = 0; i < 3; ++i) threads.emplace_back([&] { ioc.run(); });
    desktop::bridge::start_bridge_listener(ioc.get_executor(), {});
    const fs::path file = desktop::app_data_folder() / "bridge.json";
    for (int i = 0; i < 500 && !fs::exists(file); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    std::stringstream text;
    text << std::ifstream(file).rdbuf();
    json::Value info = json::parse(text.str());
    const std::string url = "ws://127.0.0.1:" + std::to_string(info.get("port")->as_uint()) + "/";

    // Ours.
    {
        auto c = clients(url, info.get("token")->as_string(), events);
        std::printf("ours: stalled client's backlog (MiB) every %d events:", events / 20);
        double dropped_at = -1;
        int dropped_after = -1;
        const auto start = Clock::now();
        for (int i = 1; i <= events; ++i) {
            desktop::bridge::emit_ui_event(nullptr, "varnel-chat", json::Value(payload));
            if (i % (events / 20) == 0 || (dropped_after < 0 && i % 1000 == 0)) {
                auto backlogs = desktop::bridge::bridge_client_backlogs();
                if (dropped_after < 0 && backlogs.size() < kClients) {
                    dropped_after = i;
                    dropped_at = seconds_since(start);
                }
                if (i % (events / 20) == 0) {
                    size_t most = 0;
                    for (auto& [id, bytes] : backlogs) most = std::max(most, bytes);
                    std::printf(" %.1f", double(most) / (1 << 20));
                    std::fflush(stdout);
                }
            }
        }
        const double emitted = seconds_since(start);
        std::printf("\n");
        if (dropped_after >= 0)
            std::printf("ours: the stalled client was dropped after %d events (%.2f s); emitting took %.2f s\n",
                        dropped_after, dropped_at, emitted);
        else
            std::printf("ours: the stalled client was not dropped within %d events\n", events);
        finish(*c, start, "ours", events);
    }

    // Node ws: the same clients, the same texts.
    {
        test::ChildProcess server({"node", BRIDGE_PEERS_SCRIPT, "server"}, {.stdin_pipe = true});
        auto port = server.wait_prefix("port ", std::chrono::seconds(30));
        if (!port) throw std::runtime_error("the node server did not start");
        auto c = clients("ws://127.0.0.1:" + port->substr(5) + "/", "-", events);
        const auto start = Clock::now();
        server.send("go " + std::to_string(events) + " " + std::to_string(payload_bytes));
        auto sent = server.wait_prefix("sent ", std::chrono::minutes(5));
        std::printf("node: queued everything in %.2f s; the stalled client's buffer then held %.1f MiB (never dropped)\n",
                    seconds_since(start), sent ? std::stod(sent->substr(5)) / (1 << 20) : -1.0);
        finish(*c, start, "node", events);
    }

    work.reset();
    ioc.stop();
    for (auto& t : threads) t.join();
    for (uint64_t id : desktop::bridge::bridge_client_ids()) desktop::bridge::remove_bridge_client(id);
    return 0;
}
