// The bridge's listener in process, with Node `ws` clients as the peers and a
// stand-in for the window that records the scripts handed to its page.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <boost/asio/io_context.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <fstream>
#include <mutex>
#include <regex>
#include <thread>

#include "desktop/bridge/broadcast.hpp"
#include "desktop/bridge/listener.hpp"
#include "desktop/platform/known_folders.hpp"
#include "protocol/json.hpp"
#include "testing/child_process.hpp"
#include "testing/test_util.hpp"

namespace varnel::desktop::bridge {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

bool wait_for(const std::function<bool()>& cond, std::chrono::milliseconds limit = 15s) {
    for (auto end = std::chrono::steady_clock::now() + limit; std::chrono::steady_clock::now() < end;) {
        if (cond()) return true;
        std::this_thread::sleep_for(10ms);
    }
    return cond();
}

// The window's page as the bridge sees it: open or not, and every script it was handed.
struct FakeWindow {
    std::atomic<bool> open{true};
    std::mutex m;
    std::vector<std::string> scripts;

    BridgeWindow seam() {
        return {[this](std::string script) {
            if (!open) return false;
            std::lock_guard lk(m);
            scripts.push_back(std::move(script));
            return true;
        }};
    }
    std::optional<std::string> script(size_t i) {
        if (!wait_for([&] {
                std::lock_guard lk(m);
                return scripts.size() > i;
            }))
            return std::nullopt;
        std::lock_guard lk(m);
        return scripts[i];
    }
};

// One listener per test process: the token and the lists are process-wide.
class Bridge : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        config = std::make_unique<varnel::test::TempDir>();
        ::setenv("XDG_CONFIG_HOME", config->path.c_str(), 1);
        window = std::make_unique<FakeWindow>();
        ioc = std::make_unique<boost::asio::io_context>();
        work = std::make_unique<Work>(ioc->get_executor());
        for (int i = 0; i < 2; ++i) threads.emplace_back([] { ioc->run(); });
        start_bridge_listener(ioc->get_executor(), window->seam());
        ASSERT_TRUE(wait_for([] { return fs::exists(file()); }));
        json::Value info = json::parse(test::file_bytes(file()));
        port = static_cast<uint16_t>(info.get("port")->as_uint());
        token = info.get("token")->as_string();
    }
    static void TearDownTestSuite() {
        ioc->stop();
        for (auto& t : threads) t.join();
        threads.clear();
        // The queues belong to the context: out of the list before it goes.
        for (uint64_t id : bridge_client_ids()) remove_bridge_client(id);
        work.reset();
        ioc.reset();
        window.reset();
        config.reset();
    }
    void SetUp() override { window->open = true; }

    static fs::path file() { return platform::app_data_folder() / "bridge.json"; }
    static std::string url() { return "ws://127.0.0.1:" + std::to_string(port) + "/"; }

    struct Peer : varnel::test::ChildProcess {
        Peer() : ChildProcess({"node", std::string(VARNEL_SOURCE_DIR) + "/desktop/bridge/tests/ws_peer.js"},
                              {.stdin_pipe = true}) {}
        void cmd(const json::Value& v) { send(json::to_string(v)); }
        // The next line the peer printed, "<none>" after the limit.
        std::string next(std::chrono::milliseconds limit = 15s) { return next_line(limit).value_or("<none>"); }
    };

    // A peer past its hello, with its welcome read.
    std::unique_ptr<Peer> connect(std::string* welcome = nullptr) {
        auto p = std::make_unique<Peer>();
        p->cmd(json::Object{{"open", url()}});
        EXPECT_EQ(p->next(), "open");
        p->cmd(json::Object{{"send", json::to_string(json::Object{{"t", "hello"}, {"token", token}})}});
        std::string w = p->next();
        EXPECT_EQ(w.rfind("message {\"state\":", 0), 0u) << w;
        if (welcome) *welcome = w;
        return p;
    }
    static void invoke(Peer& p, const json::Value& call) {
        p.cmd(json::Object{{"send", json::to_string(call)}});
    }
    // The client id the page was told for the next call of `p`.
    uint64_t client_of(Peer& p) {
        size_t before;
        {
            std::lock_guard lk(window->m);
            before = window->scripts.size();
        }
        invoke(p, json::Object{{"t", "invoke"}, {"id", 1}, {"cmd", "x"}});
        auto s = window->script(before);
        if (!s) return 0;
        std::smatch m;
        std::regex client(R"(\\"client\\":(\d+))");
        return std::regex_search(*s, m, client) ? std::stoull(m[1]) : 0;
    }

    using Work = boost::asio::executor_work_guard<boost::asio::io_context::executor_type>;
    static inline std::unique_ptr<varnel::test::TempDir> config;
    static inline std::unique_ptr<FakeWindow> window;
    static inline std::unique_ptr<boost::asio::io_context> ioc;
    static inline std::unique_ptr<Work> work;
    static inline std::vector<std::thread> threads;
    static inline uint16_t port = 0;
    static inline std::string token;
};

TEST_F(Bridge, FileAddressOriginAndClientIds) {
    // The file: exactly four keys, no line end, private in a private folder.
    const std::string text = test::file_bytes(file());
    EXPECT_TRUE(std::regex_match(text, std::regex(R"(\{"pid":)" + std::to_string(::getpid()) +
                                                  R"(,"port":\d+,"token":"[0-9a-f]{64}","version":"0\.1\.38"\})")))
        << text;
    struct stat st {};
    ASSERT_EQ(::stat(file().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    ASSERT_EQ(::stat(file().parent_path().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);

    // 127.0.0.1 only: the same port on ::1 reaches nothing of ours.
    int fd6 = ::socket(AF_INET6, SOCK_STREAM, 0);
    if (fd6 >= 0) {
        sockaddr_in6 a{};
        a.sin6_family = AF_INET6;
        a.sin6_addr = in6addr_loopback;
        a.sin6_port = htons(port);
        EXPECT_NE(::connect(fd6, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
        ::close(fd6);
    }

    // The first connection is client 1; a refused handshake spends an id too.
    auto first = connect();
    EXPECT_EQ(client_of(*first), 1u);
    for (const char* origin : {"http://x", "null"}) {
        Peer page;
        page.cmd(json::Object{{"open", url()}, {"origin", origin}});
        EXPECT_EQ(page.next(), "status 403") << origin;
    }
    auto fourth = connect();
    EXPECT_EQ(client_of(*fourth), 4u);
}

TEST_F(Bridge, RefusedHellosAndFirstMessages) {
    struct Case {
        const char* what;
        json::Value first;  // a text, or null for a ping, or a number for binary
        std::string want;
    };
    // 1005: a Close frame without a status code; 1006: no Close frame at all.
    const std::vector<Case> cases = {
        {"wrong token", json::to_string(json::Object{{"t", "hello"}, {"token", std::string(64, '0')}}), "close 1005"},
        {"token a number", R"({"t":"hello","token":1})", "close 1005"},
        {"no token", R"({"t":"hello"})", "close 1005"},
        {"prefix of the token", json::to_string(json::Object{{"t", "hello"}, {"token", token.substr(0, 63)}}),
         "close 1005"},
        {"not JSON", "hello", "close 1005"},
        {"an invoke first", R"({"t":"invoke","id":1,"cmd":"x"})", "close 1005"},
        {"a ping first", json::Value(), "close 1006"},
        {"binary first", json::Value(1), "close 1006"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Peer p;
        p.cmd(json::Object{{"open", url()}});
        ASSERT_EQ(p.next(), "open");
        if (c.first.is_null()) p.cmd(json::Object{{"ping", true}});
        else if (c.first.is_uint()) p.cmd(json::Object{{"binary", "x"}});
        else p.cmd(json::Object{{"send", c.first}});
        EXPECT_EQ(p.next(), c.want);
    }
    // Further keys in the hello are fine.
    Peer p;
    p.cmd(json::Object{{"open", url()}});
    ASSERT_EQ(p.next(), "open");
    p.cmd(json::Object{{"send", json::to_string(json::Object{{"t", "hello"}, {"token", token}, {"x", 1}})}});
    EXPECT_EQ(p.next().rfind("message {\"state\":", 0), 0u);
}

TEST_F(Bridge, WelcomeEventsCallsAndReplies) {
    std::string welcome;
    auto a = connect(&welcome);
    EXPECT_EQ(welcome, R"(message {"state":[],"t":"hello","version":"0.1.38"})");

    // Events reach the client as bridge texts; a kept one is in later welcomes.
    emit_ui_event(nullptr, "varnel-status", json::Value("online"));
    EXPECT_EQ(a->next(), R"(message {"name":"varnel-status","payload":"online","t":"event"})");
    emit_ui_event(nullptr, "varnel-consent", json::Object{{"tool", "exec"}, {"summary", "ls"}, {"id", 3}});
    EXPECT_EQ(a->next(), R"(message {"name":"varnel-consent","payload":{"id":3,"summary":"ls","tool":"exec"},"t":"event"})");
    auto b = connect(&welcome);
    EXPECT_EQ(welcome,
              R"(message {"state":[{"name":"varnel-status","payload":"online"}],"t":"hello","version":"0.1.38"})");

    // A call reaches the page as the exact BridgeCall text, inside a string literal.
    const uint64_t id_b = client_of(*b);
    size_t n;
    {
        std::lock_guard lk(window->m);
        n = window->scripts.size();
    }
    invoke(*b, json::Object{{"t", "invoke"}, {"id", 5}, {"cmd", "is_running"}});
    EXPECT_EQ(window->script(n).value_or(""),
              "window.__bridgeInvoke && window.__bridgeInvoke(JSON.parse(\"{\\\"args\\\":null,\\\"client\\\":" +
                  std::to_string(id_b) + ",\\\"cmd\\\":\\\"is_running\\\",\\\"id\\\":5}\"))");
    invoke(*b, json::Object{{"t", "invoke"}, {"id", 6}, {"cmd", "c"}, {"args", json::Object{{"z", "</script>\u2028"}, {"a", 1}}}});
    EXPECT_EQ(window->script(n + 1).value_or(""),
              "window.__bridgeInvoke && window.__bridgeInvoke(JSON.parse(\"{\\\"args\\\":{\\\"a\\\":1,\\\"z\\\":\\\"</"
              "script>\u2028\\\"},\\\"client\\\":" +
                  std::to_string(id_b) + ",\\\"cmd\\\":\\\"c\\\",\\\"id\\\":6}\"))");

    // The page answers the second call first: the replies come in that order.
    bridge_reply(id_b, 6, true, json::Object{{"b", 2}, {"a", 1}});
    bridge_reply(id_b, 5, false, json::Value("no"));
    EXPECT_EQ(b->next(), R"(message {"id":6,"ok":true,"t":"reply","value":{"a":1,"b":2}})");
    EXPECT_EQ(b->next(), R"(message {"id":5,"ok":false,"t":"reply","value":"no"})");
    // A reply to a client that is not there goes nowhere.
    bridge_reply(99, 1, true, json::Value());

    // A second hello and other texts are ignored; the client stays registered.
    b->cmd(json::Object{{"send", json::to_string(json::Object{{"t", "hello"}, {"token", token}})}});
    b->cmd(json::Object{{"send", "not json"}});
    emit_ui_event(nullptr, "varnel-log", json::Value("x"));
    EXPECT_EQ(b->next(), R"(message {"name":"varnel-log","payload":"x","t":"event"})");

    // A closed client leaves the list and gets nothing more.
    const auto before = bridge_client_ids();
    ASSERT_NE(std::find(before.begin(), before.end(), id_b), before.end());
    b->cmd(json::Object{{"close", true}});
    EXPECT_EQ(b->next().rfind("close ", 0), 0u);
    EXPECT_TRUE(wait_for([&] {
        auto ids = bridge_client_ids();
        return std::find(ids.begin(), ids.end(), id_b) == ids.end();
    }));
}

TEST_F(Bridge, WithoutTheWindowEveryCallIsAnsweredNotOpen) {
    window->open = false;
    auto p = connect();
    const std::vector<std::pair<std::string, uint64_t>> ids = {{"5", 5}, {"-1", 0}, {"1.5", 0}, {"\"a\"", 0}};
    for (const auto& [given, _] : ids)
        p->cmd(json::Object{{"send", R"({"t":"invoke","cmd":"is_running","id":)" + given + "}"}});
    for (const auto& [given, want] : ids)
        EXPECT_EQ(p->next(), R"(message {"id":)" + std::to_string(want) +
                                 R"(,"ok":false,"t":"reply","value":"the Quarn window is not open"})")
            << given;
}

TEST(BridgeFile, AnOlderLongerFileIsReplacedWhole) {
    varnel::test::TempDir dir;
    const fs::path folder = dir.path / "a" / "b";
    fs::create_directories(folder);
    std::ofstream(folder / "bridge.json") << std::string(500, 'x') << "\n";
    ::chmod((folder / "bridge.json").c_str(), 0644);
    write_bridge_file(folder, 42, 7, "t");
    EXPECT_EQ(test::file_bytes(folder / "bridge.json"), R"({"pid":42,"port":7,"token":"t","version":"0.1.38"})");
    struct stat st {};
    ASSERT_EQ(::stat((folder / "bridge.json").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // Nothing else is left beside it.
    EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 1);
    // A folder that cannot be made is an error for the caller to drop.
    std::ofstream(dir.path / "file") << "x";
    EXPECT_THROW(write_bridge_file(dir.path / "file" / "sub", 1, 1, "t"), std::exception);

    const std::string t = make_bridge_token();
    EXPECT_TRUE(std::regex_match(t, std::regex("[0-9a-f]{64}")));
    EXPECT_NE(t, make_bridge_token());
}

}  // namespace
}  // namespace varnel::desktop::bridge
