// The multiplexed connection against a real WebSocket server (Python
// websockets) on loopback, with short durations.
#include "protocol/mux.hpp"

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>

#include "protocol/error.hpp"
#include "protocol/frame.hpp"
#include "protocol/tests/mux_fixture.hpp"

using namespace varnel;
using namespace varnel::protocol;
using namespace std::chrono_literals;
using testing_peer = varnel::test::WsPeer;
using varnel::test::run_until_done;

namespace {

std::string hex(std::string_view bytes) {
    static const char* d = "0123456789abcdef";
    std::string out;
    for (unsigned char c : bytes) {
        out += d[c >> 4];
        out += d[c & 15];
    }
    return out;
}

// A command for the peer: a plain control-plane frame with a JSON body.
std::string send_cmd(const std::vector<std::string>& raw_messages) {
    std::string s = R"({"cmd":"send","hex":[)";
    for (size_t i = 0; i < raw_messages.size(); ++i) s += (i ? ",\"" : "\"") + hex(raw_messages[i]) + "\"";
    return s + "]}";
}

MuxTimings quiet() {
    MuxTimings t;
    t.keepalive = 1h;
    t.idle = 1h;
    t.probe_window = 1h;
    t.drain_limit = 2s;
    return t;
}

struct MuxTest : varnel::test::MuxPeerTest {
    Mux connect(MuxTimings t = quiet()) { return connect_with(t); }
    std::optional<std::string> pop(PlaneQueue& q, std::chrono::milliseconds limit = 20s) {
        return run_until_done<std::optional<std::string>>(ioc, q.pop(), limit);
    }
    void send(Mux& m, uint8_t plane, std::string body) { run_until_done(ioc, send_frame(m, plane, std::move(body))); }
    // Waits for a peer line while the connection's tasks keep running.
    bool wait_peer(const std::string& prefix, std::chrono::milliseconds limit = 20s) {
        return wait_peer_line([&](const std::string& l) { return l.rfind(prefix, 0) == 0; }, limit);
    }
    size_t count_lines(const std::string& prefix) {
        size_t n = 0;
        for (auto& l : peer.lines())
            if (l.rfind(prefix, 0) == 0) ++n;
        return n;
    }
};

TEST_F(MuxTest, BodiesTravelOnTheirPlanesInOrder) {
    Mux mux = connect();
    send(mux, 1, R"({"id":1})");
    send(mux, 1, R"({"id":2})");
    send(mux, 0, R"({"t":"echo"})");
    run_until_done(ioc, send_json_message(mux, 0, json::parse(R"({"b":1,"a":[true]})")));
    EXPECT_EQ(pop(*mux.device_rx), R"({"id":1})");
    EXPECT_EQ(pop(*mux.device_rx), R"({"id":2})");
    EXPECT_EQ(pop(*mux.control_rx), R"({"t":"echo"})");
    EXPECT_EQ(pop(*mux.control_rx), R"({"a":[true],"b":1})");
}

TEST_F(MuxTest, CompressionOnlyAfterTheSwitch) {
    Mux mux = connect();
    std::string big = "{\"text\":\"" + std::string(3000, 'a') + "\"}";
    send(mux, 1, big);
    EXPECT_EQ(pop(*mux.device_rx), big);
    mux_set_zip(mux, true);
    send(mux, 1, big);
    EXPECT_EQ(pop(*mux.device_rx), big);  // the peer echoes the deflated frame back
    // The peer may log after it echoes.
    ASSERT_TRUE(peer.wait_prefix("binary 81"));
    auto bins = [&] {
        std::vector<std::string> out;
        for (auto& l : peer.lines())
            if (l.rfind("binary ", 0) == 0) out.push_back(l.substr(7));
        return out;
    }();
    ASSERT_EQ(bins.size(), 2u);
    EXPECT_EQ(bins[0].substr(0, 2), "01");
    EXPECT_EQ(bins[0].size(), 2 * (big.size() + 1));
    EXPECT_EQ(bins[1].substr(0, 2), "81");
    EXPECT_LT(bins[1].size(), bins[0].size() / 4);
}

TEST_F(MuxTest, IncomingMessagesByKind) {
    Mux mux = connect();
    // An empty binary message is ignored, a text message too, a one-byte frame
    // gives an empty body, plane 2 is discarded, a server Ping is answered.
    send(mux, 0,
         send_cmd({"", std::string("\x01", 1), std::string("\x02{\"x\":1}"), std::string("\x00{\"n\":1}", 8)}));
    send(mux, 0, R"({"cmd":"text","data":"hello"})");
    send(mux, 0, R"({"cmd":"ping","data":"abc"})");
    send(mux, 0, send_cmd({std::string("\x00{\"n\":2}", 8)}));
    EXPECT_EQ(pop(*mux.device_rx), "");
    EXPECT_EQ(pop(*mux.control_rx), R"({"n":1})");
    EXPECT_EQ(pop(*mux.control_rx), R"({"n":2})");
    EXPECT_TRUE(wait_peer("pong 616263"));
    EXPECT_EQ(mux.device_rx->size(), 0u);
}

TEST_F(MuxTest, UndecodableFrameEndsTheReaderAfterQueuedBodies) {
    Mux mux = connect();
    // A compressed plane-2 frame that does not inflate ends the reader.
    send(mux, 0, send_cmd({std::string("\x00{\"k\":1}", 8), std::string("\x82\xff\xff\xff", 4),
                           std::string("\x00{\"k\":2}", 8)}));
    EXPECT_EQ(pop(*mux.control_rx), R"({"k":1})");
    EXPECT_EQ(pop(*mux.control_rx), std::nullopt);
    EXPECT_EQ(pop(*mux.device_rx), std::nullopt);
}

TEST_F(MuxTest, CloseFromThePeerEndsBothPlanesAndThenTheWriter) {
    Mux mux = connect();
    send(mux, 0, R"({"cmd":"close"})");
    EXPECT_EQ(pop(*mux.control_rx), std::nullopt);
    // The writer ends at its next send at the latest.
    std::string failure;
    for (int i = 0; i < 50 && failure.empty(); ++i) {
        try {
            send(mux, 1, "{}");
            pump(20ms);
        } catch (const Error& e) {
            failure = e.message();
        }
    }
    EXPECT_EQ(failure, "mux writer closed");
}

TEST_F(MuxTest, DropSendsWhatIsQueuedThenCloseWithoutStatus) {
    {
        Mux mux = connect();
        for (int i = 0; i < 10; ++i) send(mux, 1, "{\"i\":" + std::to_string(i) + "}");
    }
    ioc.restart();
    ioc.run_for(3s);
    ASSERT_TRUE(peer.wait_prefix("ended"));
    std::vector<std::string> got;
    for (auto& l : peer.lines())
        if (l.rfind("binary ", 0) == 0 || l.rfind("close", 0) == 0) got.push_back(l);
    ASSERT_EQ(got.size(), 11u);
    for (int i = 0; i < 10; ++i) EXPECT_EQ(got[i], "binary " + hex(std::string("\x01{\"i\":", 6) + std::to_string(i) + "}"));
    EXPECT_EQ(got[10], "close ");  // a Close frame without status code
}

TEST_F(MuxTest, KeepAlivePingsAreEmptyAndTheFirstWaitsOnePeriod) {
    MuxTimings t = quiet();
    t.keepalive = 300ms;
    auto start = std::chrono::steady_clock::now();
    Mux mux = connect(t);
    ASSERT_TRUE(wait_peer("ping"));
    EXPECT_GE(std::chrono::steady_clock::now() - start, 300ms);
    pump(1s);
    EXPECT_GE(count_lines("ping"), 2u);
    for (auto& l : peer.lines()) {
        if (l.rfind("ping", 0) == 0) {
            EXPECT_EQ(l, "ping ");
        }
    }
}

TEST_F(MuxTest, RepeatedProbeRequestsGiveOneProbe) {
    Mux mux = connect();
    mux_probe(mux);
    mux_probe(mux);
    mux_probe(mux);
    ASSERT_TRUE(wait_peer("ping 70726f6265"));  // "probe"
    send(mux, 1, "{}");                                 // a later frame shows the writer moved on
    EXPECT_EQ(pop(*mux.device_rx), "{}");
    EXPECT_EQ(count_lines("ping 70726f6265"), 1u);
}

// A healthy peer answers the keep-alive Pings: its Pongs keep the connection
// open past the idle limit. A frozen one is given up.
TEST_F(MuxTest, PongsKeepTheConnectionAliveAndSilenceEndsIt) {
    MuxTimings t = quiet();
    t.keepalive = 100ms;
    t.idle = 600ms;
    Mux mux = connect(t);
    pump(1500ms);
    send(mux, 1, R"({"alive":true})");
    EXPECT_EQ(pop(*mux.device_rx), R"({"alive":true})");
    peer.stop();
    EXPECT_EQ(pop(*mux.device_rx, 10s), std::nullopt);
    peer.resume();
}

// After a probe a silent peer is given up once the probe window passes;
// a probe never moves a nearer deadline further away.
TEST_F(MuxTest, ProbeShortensTheDeadlineOnly) {
    struct Case {
        std::chrono::milliseconds idle, window;
    };
    for (Case c : {Case{60000ms, 300ms}, Case{500ms, 60000ms}}) {
        SCOPED_TRACE(c.idle.count());
        testing_peer p;
        MuxTimings t = quiet();
        t.idle = c.idle;
        t.probe_window = c.window;
        Mux mux = run_until_done<Mux>(ioc, connect_mux(p.url(), nullptr, 10s, t));
        p.stop();
        mux_probe(mux);
        auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(pop(*mux.control_rx, 20s), std::nullopt);
        EXPECT_LT(std::chrono::steady_clock::now() - start, 20s);
        p.resume();
    }
}

TEST_F(MuxTest, FullPlaneQueueStopsTheReaderUntilABodyIsTaken) {
    Mux mux = connect();
    std::vector<std::string> frames;
    for (int i = 0; i < 70; ++i) frames.push_back("\x01" + std::to_string(i));
    send(mux, 0, send_cmd(frames));
    send(mux, 0, send_cmd({std::string("\x00[]", 3)}));
    pump(500ms);
    EXPECT_EQ(mux.device_rx->size(), 64u);
    EXPECT_EQ(mux.control_rx->size(), 0u);  // behind the waiting body, unread
    for (int i = 0; i < 70; ++i) EXPECT_EQ(pop(*mux.device_rx), std::to_string(i));
    EXPECT_EQ(pop(*mux.control_rx), "[]");
}

// A session that stops taking bodies cannot hold the connection for ever:
// the idle limit still ends it while the reader waits for room.
TEST_F(MuxTest, IdleLimitEndsTheConnectionWhileTheReaderWaitsForRoom) {
    MuxTimings t = quiet();
    t.keepalive = 100ms;
    t.idle = 500ms;
    Mux mux = connect(t);
    std::vector<std::string> frames(65, "\x01{}");
    send(mux, 0, send_cmd(frames));
    EXPECT_EQ(pop(*mux.control_rx, 10s), std::nullopt);
    EXPECT_EQ(mux.device_rx->size(), 64u);
}

// Dropping the Mux while the peer takes no data: the writer is bounded by
// the drain limit and every task of the connection ends.
TEST_F(MuxTest, DroppedMuxEndsEvenWhenThePeerTakesNoData) {
    MuxTimings t = quiet();
    t.drain_limit = 300ms;
    {
        Mux mux = connect(t);
        peer.stop();
        std::string big(1 << 20, 'x');
        for (int i = 0; i < 40; ++i) send(mux, 1, big);  // far more than the socket buffers hold
    }
    ioc.restart();
    ioc.run_for(15s);
    EXPECT_TRUE(ioc.stopped());  // no task of the connection is left
    peer.resume();
}

TEST_F(MuxTest, ConnectFailures) {
    EXPECT_THROW(run_until_done<Mux>(ioc, connect_mux("http://127.0.0.1:1/", nullptr, 5s)), Error);
    try {
        run_until_done<Mux>(ioc, connect_mux("ws://example.com/", nullptr, 5s));
        FAIL();
    } catch (const Error& e) {
        EXPECT_EQ(e.message(), "plain ws:// is only allowed to this computer; use a wss:// address");
    }
    // The scheme is read without regard to case.
    Mux mux = run_until_done<Mux>(ioc, connect_mux("WS://127.0.0.1:" + std::to_string(peer.port()), nullptr, 5s));
    send(mux, 1, "1");
    EXPECT_EQ(pop(*mux.device_rx), "1");
}

TEST_F(MuxTest, ConnectTimesOutWithTheTimeInSeconds) {
    // A listener that never accepts: the WebSocket upgrade cannot finish.
    varnel::test::ChildProcess silent({"/usr/bin/python3", "-c",
                                          "import socket,time\n"
                                          "s=socket.socket();s.bind(('127.0.0.1',0));s.listen(1)\n"
                                          "print('port',s.getsockname()[1],flush=True);time.sleep(60)"});
    auto line = silent.wait_prefix("port ");
    ASSERT_TRUE(line);
    try {
        run_until_done<Mux>(ioc, connect_mux("ws://127.0.0.1:" + line->substr(5) + "/", nullptr, 1s));
        FAIL();
    } catch (const Error& e) {
        EXPECT_EQ(e.message(), "could not reach the server within 1 s");
    }
}

TEST(WsUrl, Parts) {
    auto u = parse_ws_url("wss://[::1]:8443/device?x=1#frag");
    EXPECT_TRUE(u.tls);
    EXPECT_EQ(u.host, "::1");
    EXPECT_EQ(u.port, "8443");
    EXPECT_EQ(u.target, "/device?x=1");
    EXPECT_EQ(u.host_header, "[::1]:8443");
    auto v = parse_ws_url("ws://localhost");
    EXPECT_EQ(v.port, "80");
    EXPECT_EQ(v.target, "/");
    EXPECT_EQ(v.host_header, "localhost");
    for (const char* bad : {"ws://", "ftp://x/", "ws://a:99999/", "ws://u@host/", "ws://h:x/"})
        EXPECT_THROW(parse_ws_url(bad), Error) << bad;
    EXPECT_TRUE(is_loopback_host("127.0.0.2"));
    EXPECT_TRUE(is_loopback_host("::1"));
    EXPECT_FALSE(is_loopback_host("10.0.0.1"));
}

}  // namespace
