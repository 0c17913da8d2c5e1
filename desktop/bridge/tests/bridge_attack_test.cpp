// The bridge and the page's calls under attack: hostile and crowded clients
// (attack_peer.js, on the `ws` library) against the listener in process. A
// stand-in page runs each call the way the window's page does: it reads the
// call out of the script it is handed, runs it through a small command table
// ("echo" answers its arguments, any other name is not found) and answers
// with bridge_reply. Each row: its own outcome, our resident memory grows by
// less than its bound while it runs, and afterwards a fresh client is served.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/resource.h>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <thread>

#include "desktop/bridge/broadcast.hpp"
#include "desktop/bridge/listener.hpp"
#include "desktop/platform/known_folders.hpp"
#include "protocol/json.hpp"
#include "testing/child_process.hpp"
#include "testing/process_usage.hpp"
#include "testing/test_util.hpp"

namespace varnel::desktop::bridge {
// AddressSanitizer holds up to 256 MiB of freed memory to catch late uses;
// the rows bound what the bridge itself keeps, so this program holds less.
extern "C" const char* __asan_default_options() { return "quarantine_size_mb=4"; }

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// What the window's page does with a call: JSON.parse of the string literal
// in the script, the command, then bridge_reply.
bool stand_in_page(std::string script) {
    const std::string_view open = "JSON.parse(";
    size_t at = script.find(open);
    if (at == std::string::npos || script.size() < at + open.size() + 2) return false;
    json::Value literal = json::parse(std::string_view(script).substr(at + open.size(), script.size() - at - open.size() - 2));
    json::Value call = json::parse(literal.as_string());
    const uint64_t client = call.get("client")->as_uint();
    const json::Value* id = call.get("id");
    if (!id || !id->is_uint()) return true;  // the page's own bridge_reply refuses such an id
    const json::Value* cmd = call.get("cmd");
    const std::string name = cmd && cmd->is_string() ? cmd->as_string() : "";
    if (name == "echo") bridge_reply(client, id->as_uint(), true, *call.get("args"));
    else bridge_reply(client, id->as_uint(), false, json::Value("Command " + name + " not found"));
    return true;
}

class BridgeUnderAttack : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        config = std::make_unique<test::TempDir>();
        ::setenv("XDG_CONFIG_HOME", config->path.c_str(), 1);
        ioc = std::make_unique<boost::asio::io_context>();
        work = std::make_unique<Work>(ioc->get_executor());
        for (int i = 0; i < 2; ++i) threads.emplace_back([] { ioc->run(); });
        start_bridge_listener(ioc->get_executor(), BridgeWindow{stand_in_page});
        const fs::path file = platform::app_data_folder() / "bridge.json";
        for (int i = 0; i < 1500 && !fs::exists(file); ++i) std::this_thread::sleep_for(10ms);
        json::Value info = json::parse(test::file_bytes(file));
        url = "ws://127.0.0.1:" + std::to_string(info.get("port")->as_uint()) + "/";
        token = info.get("token")->as_string();
    }
    static void TearDownTestSuite() {
        ioc->stop();
        for (auto& t : threads) t.join();
        threads.clear();
        for (uint64_t id : bridge_client_ids()) remove_bridge_client(id);
        work.reset();
        ioc.reset();
        config.reset();
    }

    struct Attacker : test::ChildProcess {
        explicit Attacker(std::vector<std::string> mode)
            : ChildProcess(argv(std::move(mode)), {.stdin_pipe = true}) {}
        static std::vector<std::string> argv(std::vector<std::string> mode) {
            std::vector<std::string> a{"node", std::string(VARNEL_SOURCE_DIR) + "/desktop/bridge/tests/attack_peer.js",
                                       mode[0], url, token};
            a.insert(a.end(), mode.begin() + 1, mode.end());
            return a;
        }
        bool ready() { return next_prefix("ready", 60s).has_value(); }
        // The attack's report, or {"none": true} when it gave none in time.
        json::Value report() {
            auto line = next_prefix("{", 180s);
            return line ? json::parse(*line) : json::Value(json::Object{{"none", true}});
        }
    };

    using Work = boost::asio::executor_work_guard<boost::asio::io_context::executor_type>;
    static inline std::unique_ptr<test::TempDir> config;
    static inline std::unique_ptr<boost::asio::io_context> ioc;
    static inline std::unique_ptr<Work> work;
    static inline std::vector<std::thread> threads;
    static inline std::string url, token;
};

size_t open_descriptors() {
    size_t n = 0;
    for ([[maybe_unused]] const auto& e : fs::directory_iterator("/proc/self/fd")) ++n;
    return n;
}

TEST_F(BridgeUnderAttack, EveryAttackIsContained) {
    struct Row {
        const char* what;
        std::vector<std::string> mode;
        std::string want;  // the report's keys that must hold, as JSON
        long max_growth_mib;
        std::function<void(Attacker&)> meanwhile = {};
    };
    const std::string mib = std::string(1 << 20, 'k');
    const std::vector<Row> rows = {
        {"a client sending 10,000 frames as fast as it can", {"flood", "10000"}, R"({"in_order":10000})", 64},
        {"a million calls", {"flood", "1000000"}, R"({"in_order":1000000})", 160},
        // Our close (1009) races the client still sending: it may see the
        // connection torn down (1006) first. Either way it is ended.
        {"a 100 MB frame", {"big"}, R"({"close":[1009,1006]})", 32},
        {"a text that is not UTF-8", {"badutf8"}, R"({"close":1007})", 32},
        {"a wrong token 10,000 times", {"tokens", "10000"}, R"({"refused":10000})", 96},
        {"1,000 clients at once", {"many", "1000"}, R"({"events":1000,"replied":1000})", 160,
         [](Attacker& a) {
             ASSERT_TRUE(a.ready());
             emit_ui_event(nullptr, "many-ping", json::Value(1));
         }},
        {"a client that stops reading", {"stall"}, R"({"healthy_events":100})", 160,
         [&mib](Attacker& a) {
             ASSERT_TRUE(a.ready());
             // Paced, so the healthy client keeps up while the stalled one's
             // queue passes its 64 MiB and it is dropped.
             for (int i = 0; i < 100; ++i) {
                 emit_ui_event(nullptr, "stall-" + std::to_string(i), json::Value(mib));
                 std::this_thread::sleep_for(15ms);
             }
             emit_ui_event(nullptr, "stall-end", json::Value());
         }},
        {"page calls: 1 MB arguments, an unknown command, arguments nested 100,000 deep",
         {"calls"}, R"({"after_deep":4,"big":true,"unknown":"Command no_such_command not found"})", 64},
        {"more connections than descriptors", {"hold", "300"}, R"({"released":300})", 64,
         [](Attacker& a) {
             rlimit saved{};
             ::getrlimit(RLIMIT_NOFILE, &saved);
             rlimit low = saved;
             low.rlim_cur = open_descriptors() + 40;
             ::setrlimit(RLIMIT_NOFILE, &low);
             const bool ready = a.ready();
             std::this_thread::sleep_for(500ms);  // the listener meets the limit
             ::setrlimit(RLIMIT_NOFILE, &saved);
             ASSERT_TRUE(ready);
             a.send("release");
         }},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        json::Value report;
        auto peak = test::measure_peak([&] {
            Attacker attacker(row.mode);
            if (row.meanwhile) row.meanwhile(attacker);
            report = attacker.report();
        });
        const json::Value wanted = json::parse(row.want);
        for (const auto& [key, want] : wanted.as_object()) {
            const json::Value* got = report.get(key);
            const std::string seen = got ? json::to_string(*got) : "<missing>";
            if (want.is_array()) {  // any of these
                bool any = false;
                for (const auto& w : want.as_array()) any = any || seen == json::to_string(w);
                EXPECT_TRUE(any) << seen << " is none of " << json::to_string(want) << ": " << json::to_string(report);
            } else {
                EXPECT_EQ(seen, json::to_string(want)) << json::to_string(report);
            }
        }
        EXPECT_LT(peak.rss_kb, row.max_growth_mib * 1024);
        if (const json::Value* rate = report.get("frames_per_s"))
            std::printf("%s: %s frames/s\n", row.what, json::to_string(*rate).c_str());
        std::printf("%s: %ld KiB more at the peak\n", row.what, peak.rss_kb);
        Attacker probe({"probe"});
        EXPECT_EQ(json::to_string(probe.report()), R"({"probe":true})");
    }
}

}  // namespace
}  // namespace varnel::desktop::bridge
