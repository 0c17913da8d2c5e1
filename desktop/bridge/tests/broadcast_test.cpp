// The broadcast of window events over the bridge's lists, without sockets:
// what the page, the kept list and each client's queue get.
#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include "desktop/bridge/broadcast.hpp"
#include "protocol/json.hpp"

namespace varnel::desktop::bridge {
namespace {

struct RecordingPage : core::UiEvents {
    std::vector<std::string> seen;
    void emit_ui_event(std::string_view name, json::Value payload) override {
        seen.push_back(std::string(name) + " " + json::to_string(payload));
        if (name == "refused") throw std::runtime_error("the page refuses it");
    }
};

// Everything queued on `q` so far, in order.
std::vector<std::string> drain(boost::asio::io_context& ioc, ClientQueue& q) {
    std::vector<std::string> out;
    while (q.queued_bytes() > 0) {
        auto f = boost::asio::co_spawn(ioc, q.take(), boost::asio::use_future);
        ioc.restart();
        ioc.run();
        auto t = f.get();
        if (!t) break;
        out.push_back(*t);
    }
    return out;
}

TEST(Broadcast, PageFirstKeptEventsAndClients) {
    boost::asio::io_context ioc;
    RecordingPage page;
    // Kept: the last payload of five names, least recently updated first.
    EXPECT_EQ(json::to_string(kept_events_json()), "[]");
    emit_ui_event(&page, "varnel-status", json::Value("connecting"));
    emit_ui_event(&page, "varnel-usage", json::Value("{}"));
    emit_ui_event(&page, "varnel-status", json::Value("online"));
    for (const char* name : {"varnel-consent", "varnel-chat", "varnel-log", "Varnel-status", "varnel-status ", "refused"})
        emit_ui_event(&page, name, json::Value("x"));
    EXPECT_EQ(json::to_string(kept_events_json()),
              R"([{"name":"varnel-usage","payload":"{}"},{"name":"varnel-status","payload":"online"}])");
    // Every event reached the page first, the one it refused included.
    EXPECT_EQ(page.seen.size(), 9u);
    EXPECT_EQ(page.seen[0], R"(varnel-status "connecting")");

    // Three clients; the second has lost its writer: it is removed, the others keep their order.
    auto q1 = std::make_shared<ClientQueue>(ioc.get_executor());
    auto q2 = std::make_shared<ClientQueue>(ioc.get_executor());
    auto q3 = std::make_shared<ClientQueue>(ioc.get_executor());
    register_bridge_client(1, q1);
    register_bridge_client(2, q2);
    register_bridge_client(3, q3);
    q2->close();
    emit_ui_event(nullptr, "varnel-chat", json::Value(""));
    EXPECT_EQ(bridge_client_ids(), (std::vector<uint64_t>{1, 3}));
    const std::vector<std::string> want = {R"({"name":"varnel-chat","payload":"","t":"event"})"};
    EXPECT_EQ(drain(ioc, *q1), want);
    EXPECT_EQ(drain(ioc, *q3), want);

    // Replies go to the first entry of the client; a closed queue keeps its entry.
    bridge_reply(3, 7, true, json::Object{{"z", json::Object{{"b", 1}, {"a", 2}}}, {"a", nullptr}});
    EXPECT_EQ(drain(ioc, *q3), std::vector<std::string>{R"({"id":7,"ok":true,"t":"reply","value":{"a":null,"z":{"a":2,"b":1}}})"});
    q1->close();
    bridge_reply(1, 1, true, json::Value());
    EXPECT_EQ(bridge_client_ids(), (std::vector<uint64_t>{1, 3}));
    remove_bridge_client(1);
    remove_bridge_client(3);
    EXPECT_TRUE(bridge_client_ids().empty());
}

TEST(Broadcast, AClientThatStopsReadingIsDropped) {
    boost::asio::io_context ioc;
    auto slow = std::make_shared<ClientQueue>(ioc.get_executor(), 100);
    int overflows = 0;
    slow->on_overflow = [&] { ++overflows; };
    register_bridge_client(8, slow);
    EXPECT_TRUE(slow->put(std::string(60, 'a')));
    EXPECT_TRUE(slow->put(std::string(40, 'b'), true));  // exactly at the limit
    EXPECT_EQ(slow->queued_bytes(), 100u);
    emit_ui_event(nullptr, "varnel-log", json::Value("x"));  // one byte more: dropped
    EXPECT_TRUE(slow->closed());
    EXPECT_EQ(slow->queued_bytes(), 0u);
    EXPECT_EQ(overflows, 1);
    EXPECT_TRUE(bridge_client_ids().empty());
    EXPECT_FALSE(slow->put("y"));
}

TEST(Broadcast, BridgeTextsAreCompactSortedAndMinimallyEscaped) {
    // Every control below 0x20 escaped (the short forms where JSON has them,
    // else \u00 with lower-case hex); "/", DEL, U+2028/U+2029 and other
    // characters raw; keys in byte order at every depth.
    std::string controls;
    for (int c = 0; c < 0x20; ++c) controls += static_cast<char>(c);
    json::Value v = json::Object{
        {"b", json::Array{json::Value(controls), json::Value("\"\\/\x7f\u00e9\u2028\u2029\U0001F600")}},
        {"B", json::Object{{"y", 1}, {"x", json::Array{}}, {"Z", json::Object{}}}},
        {"a", -1},
    };
    EXPECT_EQ(json::to_string(v),
              "{\"B\":{\"Z\":{},\"x\":[],\"y\":1},\"a\":-1,\"b\":[\""
              "\\u0000\\u0001\\u0002\\u0003\\u0004\\u0005\\u0006\\u0007\\b\\t\\n\\u000b\\f\\r\\u000e\\u000f"
              "\\u0010\\u0011\\u0012\\u0013\\u0014\\u0015\\u0016\\u0017\\u0018\\u0019\\u001a\\u001b\\u001c\\u001d"
              "\\u001e\\u001f\",\"\\\"\\\\/\x7f\u00e9\u2028\u2029\U0001F600\"]}");
}

TEST(Broadcast, TokenIsComparedWholeAndNeverEmpty) {
    EXPECT_FALSE(token_matches(""));
    store_bridge_token("abc");
    EXPECT_TRUE(token_matches("abc"));
    for (const char* other : {"", "ab", "abcd", "abd", "ABC"}) EXPECT_FALSE(token_matches(other)) << other;
    store_bridge_token("");
    EXPECT_FALSE(token_matches(""));
}

}  // namespace
}  // namespace varnel::desktop::bridge
