// The exchange with MCP servers on the loopback address: the request's bytes
// and the session id against a raw-socket server, then real servers on the
// official SDK.
#include <gtest/gtest.h>

#include "core/mcp/http.hpp"
#include "core/mcp/server_start.hpp"
#include "core/mcp/tests/mcp_http_peers.hpp"
#include "testing/mcp_test_bed.hpp"

using namespace varnel;
using namespace varnel::core;
using namespace varnel::test;

namespace {

// Builds a connection by hand instead of through launch_mcp_server, so no handshake runs: the
// first request a test sends carries id 1 and no session line. The name "web" is what a timeout
// message shows, while connect and status failures show the url.
std::shared_ptr<McpConnection> http_connection(const std::string& url, McpLimits limits = quick_limits()) {
    auto conn = std::make_shared<McpConnection>(ServerConfig{"web", std::nullopt, url, {}}, limits);
    conn->http = std::make_unique<HttpTransport>();
    conn->http->url = url;
    return conn;
}

// The body carries id 1 whatever the request's id was; where the ids must match, the answer has to
// be built from id_in. Extra headers are spliced in ahead of Content-Length, so each must end in
// its own "\r\n".
std::string json_ok(const std::string& extra_headers = "", const std::string& result = "{}") {
    std::string body = R"({"id":1,"jsonrpc":"2.0","result":)" + result + "}";
    return "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n" + extra_headers + "Content-Length: " +
           std::to_string(body.size()) + "\r\n\r\n" + body;
}

// The id of the request in `raw`, so an answer can carry it.
uint64_t id_in(const std::string& raw) {
    // The body starts four bytes past the start of the blank line, so `raw` must hold a complete
    // head and body. A notification has no id and gives 0.
    auto body = json::parse(raw.substr(raw.find("\r\n\r\n") + 4));
    return body.get("id") ? body.get("id")->as_uint() : 0;
}

// The closing blank line ends the event; without it a reader of the stream has to keep waiting for
// more of the same event.
std::string sse_answer_for(const std::string& raw, const std::string& result) {
    return "data: {\"id\":" + std::to_string(id_in(raw)) + ",\"jsonrpc\":\"2.0\",\"result\":" + result + "}\n\n";
}

// Key order matters here: RequestBytesAndTheSessionId compares the serialized params byte for
// byte, "arguments" before "name".
json::Value echo_call(const std::string& message) {
    return json::Object{{"arguments", json::Object{{"message", message}}}, {"name", "echo"}};
}

}  // namespace

TEST(McpHttp, UrlSplitting) {
    struct Case {
        const char *url, *host, *path, *address;
    } cases[] = {
        {"http://127.0.0.1:8931/mcp", "127.0.0.1:8931", "/mcp", "127.0.0.1:8931"},
        {"http://localhost/mcp", "localhost", "/mcp", "localhost:80"},
        {"http://[::1]/mcp", "[::1]", "/mcp", "[::1]:80"},
        {"http://[::1]:3000", "[::1]:3000", "/", "[::1]:3000"},
        {"http://localhost:3000/", "localhost:3000", "/", "localhost:3000"},
        {"http://127.0.0.1:3000/a/b?x=1", "127.0.0.1:3000", "/a/b?x=1", "127.0.0.1:3000"},
        {"http://localhost:3000//x", "localhost:3000", "//x", "localhost:3000"},
        {"http://localhost:3000?x=1", "localhost:3000?x=1", "/", "localhost:3000?x=1"},
    };
    for (const auto& c : cases) {
        auto p = split_mcp_url(c.url);
        EXPECT_EQ(p.host, c.host) << c.url;
        EXPECT_EQ(p.path, c.path) << c.url;
        EXPECT_EQ(p.address, c.address) << c.url;
    }
}

TEST(McpHttp, RequestBytesAndTheSessionId) {
    // Answers in turn: a 404 that hands out a session, a notification's 202
    // that hands out an empty one, then plain JSON.
    std::atomic<int> n{0};
    RawHttpServer server([&](const RawExchange& x) {
        switch (n++) {
            // The 404 answers a request that named no session, so it fails the call without a
            // restart, yet the session id it carries is kept for the next request.
            case 0: x.send("HTTP/1.1 404 Not Found\r\nMcp-Session-Id: first\r\nContent-Length: 0\r\n\r\n"); break;
            // The header name is in lower case and its value is blanks only: names must match in
            // either case, and the value is trimmed to an empty string that still counts as a
            // session.
            case 1: x.send("HTTP/1.1 202 Accepted\r\nmcp-session-id:   \r\n\r\n"); break;
            default: x.send(json_ok()); break;
        }
        return true;
    });
    Bed bed;
    const std::string url = server.url("/mcp?x=1");
    auto conn = http_connection(url);
    EXPECT_EQ(bed.failure(mcp_request(conn, "tools/call", echo_call("é"))), url + " answered HTTP/1.1 404 Not Found");
    EXPECT_EQ(conn->http->session(), "first");
    EXPECT_TRUE(bed.run(mcp_notify(conn, "notifications/initialized", std::chrono::steady_clock::now() + 5s)));
    // An empty session replaces "first" rather than clearing it: the optional still holds a value,
    // which is why the third request carries a session line.
    EXPECT_EQ(conn->http->session(), "");
    EXPECT_EQ(json::to_string(bed.run(mcp_request(conn, "tools/list", json::Value::object()))), "{}");

    auto reqs = server.requests();
    // Exactly three requests also shows that the 404 was not retried. The check has to stop the
    // test, since the lines below index into the list.
    ASSERT_EQ(reqs.size(), 3u);
    const std::string port = std::to_string(server.port);
    // Content-Length counts bytes: "é" is two.
    std::string body0 = R"({"id":1,"jsonrpc":"2.0","method":"tools/call","params":{"arguments":{"message":"é"},"name":"echo"}})";
    // Pins the order of the headers as well as their text. No session line appears, because the
    // server had not handed one out yet.
    EXPECT_EQ(reqs[0], "POST /mcp?x=1 HTTP/1.1\r\nHost: 127.0.0.1:" + port +
                           "\r\nContent-Type: application/json\r\nAccept: application/json, text/event-stream\r\n"
                           "MCP-Protocol-Version: 2025-06-18\r\nContent-Length: " + std::to_string(body0.size()) +
                           "\r\nConnection: close\r\n\r\n" + body0);
    std::string body1 = R"({"jsonrpc":"2.0","method":"notifications/initialized"})";
    // A notification has neither id nor params here, and it carries the session learned from the
    // failed call before it.
    EXPECT_EQ(reqs[1], "POST /mcp?x=1 HTTP/1.1\r\nHost: 127.0.0.1:" + port +
                           "\r\nContent-Type: application/json\r\nAccept: application/json, text/event-stream\r\n"
                           "MCP-Protocol-Version: 2025-06-18\r\nContent-Length: " + std::to_string(body1.size()) +
                           "\r\nConnection: close\r\nMcp-Session-Id: first\r\n\r\n" + body1);
    // The empty session is sent as it came, the session line last.
    EXPECT_NE(reqs[2].find("\r\nConnection: close\r\nMcp-Session-Id: \r\n\r\n{"), std::string::npos) << reqs[2];
}

TEST(McpHttp, EventStreamsOpenSocketsAndLimits) {
    // The handler picks its behaviour by the tool named in the call, so each request in this test
    // must have params with a "name".
    RawHttpServer server([&](const RawExchange& x) {
        auto req = json::parse(x.request.substr(x.request.find("\r\n\r\n") + 4));
        std::string tool = req.get("params")->get("name")->as_string();
        if (tool == "open") {
            // The answer, then the socket stays open.
            x.send("HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\n\r\n");
            // A message without an id comes ahead of the answer; the client has to pass over it
            // and go on to the event that carries its request's id.
            x.send("event: message\ndata: {\"method\":\"notifications/message\",\"jsonrpc\":\"2.0\"}\n\n");
            x.send(sse_answer_for(x.request, "{\"open\":true}"));
            // Returning false leaves the socket open, so the call can finish only by recognising
            // its answer, not by waiting for the end of the stream.
            return false;
        }
        if (tool == "many") {
            // Several MiB of other messages in small chunks before the answer.
            x.send("HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\nTransfer-Encoding: chunked\r\n\r\n");
            // One filler event is 72 + 400 + 5 = 477 bytes, so its chunk's size line reads "1dd"
            // and the whole chunk takes 484 bytes. 64 chunks a batch and 160 batches make 10240
            // events to skip.
            std::string filler = "data: {\"jsonrpc\":\"2.0\",\"method\":\"notifications/progress\",\"params\":{\"x\":\"" +
                                 std::string(400, 'x') + "\"}}\n\n";
            char size[16];
            std::snprintf(size, sizeof size, "%zx\r\n", filler.size());
            std::string chunk = size + filler + "\r\n";
            std::string batch;
            for (int i = 0; i < 64; ++i) batch += chunk;
            for (int i = 0; i < 160; ++i) x.send(batch);  // about 4.5 MiB
            std::string last = sse_answer_for(x.request, "{\"many\":true}");
            std::snprintf(size, sizeof size, "%zx\r\n", last.size());
            // The answer is a chunk of its own, and the zero-sized chunk after it ends the body.
            x.send(size + last + "\r\n0\r\n\r\n");
            return true;
        }
        if (tool == "huge") {
            // Declares 2^60 bytes but sends a single one and keeps the socket open. The client
            // must refuse on the declared length, since waiting for the body would end in a
            // timeout and a different message.
            x.send("HTTP/1.1 200 OK\r\nContent-Length: 1152921504606846976\r\n\r\n{");
            return false;
        }
        x.send("HTTP/1.1 200 OK\r\n");  // "never": no end of the head
        return false;
    });
    Bed bed;
    auto conn = http_connection(server.url());
    auto call = [&](const char* tool) {
        return mcp_request(conn, "tools/call", json::Object{{"arguments", json::Object{}}, {"name", tool}});
    };
    EXPECT_EQ(json::to_string(bed.run(call("open"))), R"({"open":true})");
    // Passes because the stream stays well under the limit of 67108864 bytes (64 MiB) that the
    // next call runs into.
    EXPECT_EQ(json::to_string(bed.run(call("many"))), R"({"many":true})");
    EXPECT_EQ(bed.failure(call("huge")), server.url() + " sent more than 67108864 bytes in one answer");

    auto short_limits = quick_limits();
    // Shortens just the wait for an answer; the head that never ends then fails the call after 300
    // ms. The message names the server and the method, not the URL.
    short_limits.request = 300ms;
    auto impatient = http_connection(server.url(), short_limits);
    EXPECT_EQ(bed.failure(mcp_request(impatient, "tools/call", json::Object{{"name", "never"}})),
              "web did not answer tools/call in time");
}

TEST(McpHttp, ConnectingFailures) {
    Bed bed;
    int port = free_port();
    // The list's element type is deduced, so the entries must share one type: the last, a plain
    // literal, has to be wrapped in std::string. Nothing is expected to listen on `port`, and the
    // last URL fails earlier, as "3000?x=1" is no usable port.
    for (std::string url : {"http://127.0.0.1:" + std::to_string(port) + "/mcp", "http://localhost:" + std::to_string(port),
                            "http://[::1]:" + std::to_string(port), std::string("http://localhost:3000?x=1")}) {
        auto conn = http_connection(url);
        try {
            bed.run(mcp_request(conn, "tools/list", json::Value::object()));
            ADD_FAILURE() << url;
        } catch (const Error& e) {
            EXPECT_EQ(e.message(), "connecting to " + url);
            // Two entries: the "connecting to" context and the cause beneath it. The cause's text
            // differs between the URLs, so it is printed on a mismatch but not compared.
            EXPECT_EQ(e.chain().size(), 2u) << e.full();
        }
    }
}

TEST(McpHttp, EverythingOverStreamableHttp) {
    NodeHttpPeer peer(node_module("@modelcontextprotocol/server-everything/dist/index.js"), {"streamableHttp"});
    Bed bed;
    auto launched = bed.run(launch_mcp_server(ServerConfig{"everything", std::nullopt, peer.url(), {}}, bed.reg.limits()));
    // Two checks, because the session is optional and an empty one is a state of its own: this
    // server must have sent an id, and one with text in it.
    ASSERT_TRUE(launched.connection->http->session());
    EXPECT_FALSE(launched.connection->http->session()->empty());
    auto names = tool_names(launched.tools);
    EXPECT_NE(std::find(names.begin(), names.end(), "echo"), names.end());
    auto result = bed.run(mcp_request(launched.connection, "tools/call", echo_call("héllo 😀")));
    EXPECT_EQ(json::to_string(*result.get("content")), R"([{"text":"Echo: héllo 😀","type":"text"}])");
    // A "localhost" name finds the server on whichever loopback address it listens.
    auto by_name = bed.run(launch_mcp_server(
        ServerConfig{"everything", std::nullopt, "http://localhost:" + std::to_string(peer.port) + "/mcp", {}}, bed.reg.limits()));
    EXPECT_FALSE(by_name.tools.empty());
}

TEST(McpHttp, SdkServerAnsweringPlainJson) {
    NodeHttpPeer peer(source("core/mcp/tests/peers/sdk_json_server.mjs"));
    Bed bed;
    auto launched = bed.run(launch_mcp_server(ServerConfig{"json", std::nullopt, peer.url(), {}}, bed.reg.limits()));
    EXPECT_EQ(tool_names(launched.tools), (std::vector<std::string>{"add", "big"}));
    // A server that sends no session header leaves the optional unset, which differs from the
    // empty session kept in RequestBytesAndTheSessionId.
    EXPECT_FALSE(launched.connection->http->session());
    auto sum = bed.run(mcp_request(launched.connection, "tools/call",
                                   json::Object{{"arguments", json::Object{{"a", 2}, {"b", 40}}}, {"name", "add"}}));
    EXPECT_EQ(json::to_string(*sum.get("content")), R"([{"text":"42","type":"text"}])");
    // Asks for 3 << 20 = 3145728 bytes of text in one plain JSON answer, far more than one read
    // from a socket usually returns, so the body has to be put together from many reads.
    auto big = bed.run(mcp_request(launched.connection, "tools/call",
                                   json::Object{{"arguments", json::Object{{"bytes", 3 << 20}}}, {"name", "big"}}));
    EXPECT_EQ((*big.get("content")).as_array()[0].get("text")->as_string().size(), size_t{3} << 20);
}

// A server that restarts loses its sessions and answers 404 to the old id:
// the client starts a new session and the call goes through.
TEST(McpHttp, ALostSessionIsStartedAgain) {
    const std::string script = source("core/mcp/tests/peers/sdk_session_server.mjs");
    auto peer = std::make_unique<NodeHttpPeer>(script);
    // Kept so that the second server can listen where the first did: the connection holds on to
    // its URL, port included.
    const int port = peer->port;
    Bed bed;
    auto launched = bed.run(launch_mcp_server(ServerConfig{"web", std::nullopt, peer->url(), {}}, bed.reg.limits()));
    auto conn = launched.connection;
    const auto first = conn->http->session();
    ASSERT_TRUE(first);
    // `b` is fixed at 1, so the expected text is a + 1, a different one for each call.
    auto add = [&](int a) {
        auto sum = bed.run(mcp_request(conn, "tools/call",
                                       json::Object{{"arguments", json::Object{{"a", a}, {"b", 1}}}, {"name", "add"}}));
        return json::to_string(*sum.get("content"));
    };
    EXPECT_EQ(add(1), R"([{"text":"2","type":"text"}])");
    // The old process must be gone before the new one starts, or the port would still be taken.
    peer.reset();
    peer = std::make_unique<NodeHttpPeer>(script, std::vector<std::string>{}, port);
    ASSERT_TRUE(port_answers(port));
    EXPECT_EQ(add(2), R"([{"text":"3","type":"text"}])");
    // The same connection object now holds another id, so callers that share it need not fetch a
    // new connection after a restart.
    ASSERT_TRUE(conn->http->session());
    EXPECT_NE(*conn->http->session(), *first);
    // A further call shows that the new session is kept and used, not just good for the one
    // repeated request.
    EXPECT_EQ(add(3), R"([{"text":"4","type":"text"}])");
}

// Only a 404 to a request that named a session starts a new one, and only
// once per request: a server that keeps refusing fails the call.
TEST(McpHttp, ASessionIsStartedAgainOnlyOnce) {
    // Hands out session "s" to a request that names none and refuses whatever names one, so a
    // restart succeeds at "initialize" and the repeated call is refused again.
    RawHttpServer server([](const RawExchange& x) {
        const bool named = x.request.find("Mcp-Session-Id:") != std::string::npos;
        if (named) {
            x.send("HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n");
        } else if (x.request.find("notifications/initialized") != std::string::npos) {
            x.send("HTTP/1.1 202 Accepted\r\nContent-Length: 0\r\n\r\n");
        } else {
            // The id is taken from the request because a restart sends "initialize" and then the
            // repeated call, whose ids this handler cannot know beforehand.
            std::string body = R"({"id":)" + std::to_string(id_in(x.request)) + R"(,"jsonrpc":"2.0","result":{}})";
            x.send("HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nMcp-Session-Id: s\r\nContent-Length: " +
                   std::to_string(body.size()) + "\r\n\r\n" + body);
        }
        return true;
    });
    Bed bed;
    auto conn = http_connection(server.url());
    EXPECT_EQ(bed.failure(mcp_request(conn, "tools/list", json::Value::object())), "no failure");  // no session yet
    EXPECT_EQ(bed.failure(mcp_request(conn, "tools/list", json::Value::object())),
              server.url() + " answered HTTP/1.1 404 Not Found");
    std::vector<std::string> methods;
    for (const auto& r : server.requests()) {
        auto body = json::parse(r.substr(r.find("\r\n\r\n") + 4));
        methods.push_back(body.get("method")->as_string() +
                          (r.find("Mcp-Session-Id:") != std::string::npos ? " +session" : ""));
    }
    // The first call gets the session. The second is refused, so the client initializes without a
    // session, sends the notification under the new one and repeats the call. The 404 to the
    // notification does not stop that sequence, while the one to the repeated call ends it with a
    // failure.
    EXPECT_EQ(methods, (std::vector<std::string>{"tools/list", "tools/list +session", "initialize",
                                                 "notifications/initialized +session", "tools/list +session"}));
}
