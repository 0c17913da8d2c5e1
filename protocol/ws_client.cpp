// The one translation unit that instantiates Beast's WebSocket client, for
// plain TCP and for TLS.
#include "protocol/ws_client.hpp"

#include <openssl/ssl.h>
#include <openssl/x509_vfy.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <cctype>

#include "protocol/ascii.hpp"
#include "protocol/async_queue.hpp"
#include "protocol/error.hpp"
#include "protocol/lone_task.hpp"

namespace varnel::protocol {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using asio::use_awaitable;
using tcp = asio::ip::tcp;
using Strand = asio::strand<asio::any_io_executor>;

namespace {

// How long a Close we started may take before the socket is simply dropped.
constexpr auto kCloseHandshakeLimit = std::chrono::seconds(10);

// One class body serves both transports: Next is the layer right under the WebSocket, either the
// TCP stream itself or TLS over it, and get_lowest_layer reaches the TCP stream in both cases.
// Objects must be owned by a shared_ptr, because close() calls shared_from_this.
template <class Next>
class BeastConnection final : public WsConnection, public std::enable_shared_from_this<BeastConnection<Next>> {
public:
    template <class... Args>
    explicit BeastConnection(Args&&... args) : ws_(std::forward<Args>(args)...) {}

    websocket::stream<Next>& ws() { return ws_; }

    asio::any_io_executor get_executor() override { return ws_.get_executor(); }

    // The bytes are not copied into the buffer, so the caller must keep data alive until the
    // awaitable completes. The message kind is a setting of the stream, which is why each writer
    // sets it anew just before its write.
    asio::awaitable<void> write_binary(std::string_view data) override {
        ws_.binary(true);
        co_await ws_.async_write(asio::buffer(data.data(), data.size()), use_awaitable);
    }
    asio::awaitable<void> write_text(std::string_view data) override {
        ws_.text(true);
        co_await ws_.async_write(asio::buffer(data.data(), data.size()), use_awaitable);
    }
    // A control frame carries at most 125 bytes, and ping_data is a fixed buffer of that size, so
    // a longer payload throws before anything is sent.
    asio::awaitable<void> ping(std::string_view payload) override {
        co_await ws_.async_ping(websocket::ping_data(payload.data(), payload.data() + payload.size()), use_awaitable);
    }
    void close() override {
        // The handler keeps the connection alive until the closing handshake ends
        // (the peer's Close, the socket's end, or the stream's close time-out).
        ws_.async_close(websocket::close_reason{}, [self = this->shared_from_this()](beast::error_code) {});
    }
    asio::awaitable<WsMessage> read() override {
        // The buffer belongs to this one read, so messages never run together. Its text is copied
        // into m.data because the buffer ends with the coroutine; got_binary speaks of the message
        // just read and so is asked after the read.
        beast::flat_buffer buffer;
        co_await ws_.async_read(buffer, use_awaitable);
        WsMessage m;
        m.kind = ws_.got_binary() ? WsKind::binary : WsKind::text;
        m.data = beast::buffers_to_string(buffer.data());
        co_return m;
    }
    // The frame's type and payload are dropped: the callback learns only that some control frame
    // arrived. A later call replaces the earlier callback.
    void on_control(std::function<void()> callback) override {
        ws_.control_callback([cb = std::move(callback)](websocket::frame_type, beast::string_view) { cb(); });
    }
    void set_read_limit(std::size_t bytes) override { ws_.read_message_max(bytes); }
    // No Close frame and no TLS farewell is sent here. The error of the socket's shutdown is
    // ignored, since the peer may already have gone, and closing the stream then cancels whatever
    // still waits on it.
    void shutdown() override {
        beast::error_code ec;
        beast::get_lowest_layer(ws_).socket().shutdown(tcp::socket::shutdown_both, ec);
        beast::get_lowest_layer(ws_).close();
    }

    // After the opening handshake the WebSocket keeps its own clocks: none for
    // idle (the mux has its own), a bound for a closing handshake we start.
    void opened() {
        // The deadline that connect_tcp set is still armed at this point; left in place, it would
        // cut a healthy connection once the connect time-out had passed.
        beast::get_lowest_layer(ws_).expires_never();
        websocket::stream_base::timeout opt{};
        // Beast uses this one limit for opening and closing handshakes alike. The opening one is
        // already over, so here it bounds only the close.
        opt.handshake_timeout = kCloseHandshakeLimit;
        opt.idle_timeout = websocket::stream_base::none();
        opt.keep_alive_pings = false;
        ws_.set_option(opt);
        // Each message goes out as a single frame instead of being split to the size of the write
        // buffer.
        ws_.auto_fragment(false);
    }

private:
    websocket::stream<Next> ws_;
};

using PlainConnection = BeastConnection<beast::tcp_stream>;
using TlsConnection = BeastConnection<beast::ssl_stream<beast::tcp_stream>>;

Error system_error_text(const std::string& what, const beast::error_code& ec) {
    return Error(ec.message()).context(what);
}

// The url reference stays valid because the caller awaits this from a frame that owns the URL. No
// clock runs here: the stream's deadline is set only after resolving, so the timer in ws_connect
// is what bounds a slow resolver.
asio::awaitable<tcp::resolver::results_type> resolve(Strand strand, const WsUrl& url) {
    tcp::resolver resolver(strand);
    try {
        co_return co_await resolver.async_resolve(url.host, url.port, use_awaitable);
    } catch (const boost::system::system_error& e) {
        throw system_error_text("resolve " + url.host, e.code());
    }
}

template <class Conn>
asio::awaitable<void> connect_tcp(Conn& conn, const tcp::resolver::results_type& addrs, const WsUrl& url,
                                  std::chrono::steady_clock::time_point deadline) {
    auto& tcp_layer = beast::get_lowest_layer(conn.ws());
    // An absolute time set once on the lowest layer covers the TCP connect, the TLS handshake and
    // the WebSocket upgrade together, until opened() lifts it.
    tcp_layer.expires_at(deadline);
    try {
        // The addresses are tried in turn until one accepts, all within the same deadline.
        co_await tcp_layer.async_connect(addrs, use_awaitable);
    } catch (const boost::system::system_error& e) {
        throw system_error_text("connect to " + url.host + ":" + url.port, e.code());
    }
    // Turns off Nagle's algorithm, so a small message does not wait for the acknowledgement of an
    // earlier one.
    tcp_layer.socket().set_option(tcp::no_delay(true));
}

template <class Conn>
asio::awaitable<void> upgrade(Conn& conn, const WsUrl& url) {
    // The decorator is run on the upgrade request while the handshake builds it, so it has to be
    // installed first.
    conn.ws().set_option(websocket::stream_base::decorator([](websocket::request_type& req) {
        req.set(beast::http::field::user_agent, "varnel");
    }));
    try {
        co_await conn.ws().async_handshake(url.host_header, url.target, use_awaitable);
    } catch (const boost::system::system_error& e) {
        throw system_error_text("WebSocket handshake with " + url.host, e.code());
    }
    // Called only after the handshake succeeded, because it removes the deadline that bounds the
    // handshake.
    conn.opened();
}

// The URL and the connector are taken by value, so this coroutine's frame owns them while the
// attempt runs. The context is dereferenced only for wss, where ws_connect has already made sure
// that there is one.
asio::awaitable<std::shared_ptr<WsConnection>> open_connection(Strand strand, WsUrl url, TlsConnector tls,
                                                               std::chrono::steady_clock::time_point deadline) {
    auto addrs = co_await resolve(strand, url);
    if (!url.tls) {
        auto conn = std::make_shared<PlainConnection>(strand);
        co_await connect_tcp(*conn, addrs, url, deadline);
        co_await upgrade(*conn, url);
        co_return conn;
    }
    auto conn = std::make_shared<TlsConnection>(strand, *tls.context);
    co_await connect_tcp(*conn, addrs, url, deadline);
    SSL* ssl = conn->ws().next_layer().native_handle();
    boost::system::error_code ignored;
    // A host name goes out as SNI; an address does not (as browsers do).
    asio::ip::make_address(url.host, ignored);
    // The error code is the test itself: it is set when the host does not parse as an address and
    // so must be a name. The name has to be set before the handshake, since it travels in the
    // client's first message.
    if (ignored) {
        if (!SSL_set_tlsext_host_name(ssl, url.host.c_str())) throw Error("set the TLS server name");
    }
    try {
        co_await conn->ws().next_layer().async_handshake(asio::ssl::stream_base::client, use_awaitable);
    } catch (const boost::system::system_error& e) {
        // Tells a refused certificate from other failures. The result is also X509_V_OK when no
        // certificate was presented, so a connection reset early in the handshake takes the
        // general text below.
        long verify = SSL_get_verify_result(ssl);
        if (verify != X509_V_OK && !tls.verify_failure_text.empty())
            throw Error(e.code().message()).context(tls.verify_failure_text);
        throw system_error_text("TLS handshake with " + url.host, e.code());
    }
    co_await upgrade(*conn, url);
    co_return conn;
}

// What the attempt hands to ws_connect: either conn or error is set, never both. Carrying the
// exception as a pointer lets the waiting coroutine rethrow it with its type intact.
struct Outcome {
    std::shared_ptr<WsConnection> conn;
    std::exception_ptr error;
};

}  // namespace

bool is_loopback_host(std::string_view host) {
    if (ascii_lower(host) == "localhost") return true;
    boost::system::error_code ec;
    auto addr = asio::ip::make_address(std::string(host), ec);
    return !ec && addr.is_loopback();
}

WsUrl parse_ws_url(std::string_view url) {
    auto bad = [&] { return Error("not a ws:// or wss:// address: " + std::string(url)); };
    size_t colon = url.find("://");
    if (colon == std::string_view::npos) throw bad();
    std::string scheme = ascii_lower(url.substr(0, colon));
    WsUrl out;
    if (scheme == "wss") out.tls = true;
    else if (scheme != "ws") throw bad();
    std::string_view rest = url.substr(colon + 3);
    size_t end = rest.find_first_of("/?#");
    std::string_view authority = rest.substr(0, end);
    std::string_view tail = end == std::string_view::npos ? std::string_view{} : rest.substr(end);
    // A fragment is never sent to a server, so it is cut off here.
    if (size_t hash = tail.find('#'); hash != std::string_view::npos) tail = tail.substr(0, hash);
    // User names and passwords in the URL are refused. Only the authority is searched, so a path
    // may still contain an '@'.
    if (authority.find('@') != std::string_view::npos) throw bad();
    std::string_view host = authority, port;
    // Brackets are handled first, since the colons of an IPv6 address would otherwise be taken for
    // the port's. "[::1]:9000" gives host "::1" and port "9000"; anything but a colon after the
    // bracket is refused.
    if (!authority.empty() && authority.front() == '[') {
        size_t close = authority.find(']');
        if (close == std::string_view::npos) throw bad();
        host = authority.substr(1, close - 1);
        std::string_view after = authority.substr(close + 1);
        if (!after.empty()) {
            if (after.front() != ':') throw bad();
            port = after.substr(1);
        }
    } else if (size_t c = authority.rfind(':'); c != std::string_view::npos) {
        host = authority.substr(0, c);
        port = authority.substr(c + 1);
    }
    if (host.empty()) throw bad();
    for (char c : port)
        if (!std::isdigit(static_cast<unsigned char>(c))) throw bad();
    if (!port.empty() && (port.size() > 5 || std::stoul(std::string(port)) > 65535 || std::stoul(std::string(port)) == 0))
        throw bad();
    out.host = std::string(host);
    out.port = port.empty() ? (out.tls ? "443" : "80") : std::string(port);
    // A query without a path gets its slash here: "?x=1" becomes "/?x=1".
    out.target = tail.empty() || tail.front() != '/' ? "/" + std::string(tail) : std::string(tail);
    // The brackets taken off above go back on for the Host header. The port is added only when the
    // URL named one, even if it named the default.
    std::string shown = host.find(':') != std::string_view::npos ? "[" + out.host + "]" : out.host;
    out.host_header = port.empty() ? shown : shown + ":" + out.port;
    return out;
}

asio::awaitable<std::shared_ptr<WsConnection>> ws_connect(std::string url, const TlsConnector* tls,
                                                          std::chrono::steady_clock::duration timeout) {
    using namespace asio::experimental::awaitable_operators;
    WsUrl parsed = parse_ws_url(url);
    if (parsed.tls && (!tls || !tls->context)) throw Error("a wss:// address needs a TLS configuration");
    // Refused on purpose, invites included: the key proof and every file would cross the network unencrypted.
    if (!parsed.tls && !is_loopback_host(parsed.host))
        throw Error("plain ws:// is only allowed to this computer; use a wss:// address");

    auto ex = co_await asio::this_coro::executor;
    Strand strand = asio::make_strand(ex);
    // Fixed once and shared by the timer below and the connection's stream, so time spent
    // resolving is taken from what remains for the later steps.
    auto deadline = std::chrono::steady_clock::now() + timeout;

    // The attempt runs on its own, so that giving up never waits for a
    // resolver or handshake that does not answer; a connection that opens
    // after that is dropped with the queue.
    auto result = std::make_shared<AsyncQueue<Outcome>>(ex, 1);
    // The attempt may outlive this call, and with it the caller's pointer, so it gets its own
    // copy, which also shares ownership of the context.
    TlsConnector tls_copy = tls ? *tls : TlsConnector{};
    asio::co_spawn(
        strand,
        [result, strand, parsed, tls_copy, deadline]() -> asio::awaitable<void> {
            Outcome o;
            try {
                o.conn = co_await open_connection(strand, parsed, tls_copy, deadline);
            } catch (...) {
                // The exception is stored and pushed afterwards because co_await is not allowed
                // inside a catch handler.
                o.error = std::current_exception();
            }
            co_await result->push(std::move(o));
        },
        lone_task("WebSocket connection attempt"));

    asio::steady_timer timer(ex);
    timer.expires_at(deadline);
    try {
        // Whichever side finishes first cancels the other. Errors are swallowed because the queue
        // alone decides what follows: a result that arrives together with the time-out is still
        // taken.
        co_await (result->wait_ready() || timer.async_wait(use_awaitable));
    } catch (const boost::system::system_error&) {
    }
    // Whole seconds, rounded down: a timeout of 1500 ms is reported as 1 s.
    auto secs = std::chrono::duration_cast<std::chrono::seconds>(timeout).count();
    Error timed_out("could not reach the server within " + std::to_string(secs) + " s");
    // The lateness check applies to errors only; a connection already in the queue is returned
    // even if the deadline has just passed.
    if (auto o = result->try_pop()) {
        // A failure that is only the attempt's own clock running out is the time-out.
        if (o->error && std::chrono::steady_clock::now() >= deadline) throw timed_out;
        if (o->error) std::rethrow_exception(o->error);
        co_return o->conn;
    }
    result->close_rx();
    throw timed_out;
}

asio::awaitable<HttpAnswer> http_get_loopback(uint16_t port, std::string target,
                                              std::chrono::steady_clock::duration timeout, std::size_t body_limit) {
    namespace http = beast::http;
    auto ex = co_await asio::this_coro::executor;
    beast::tcp_stream stream(ex);
    // One deadline for the whole exchange: the stream's timer bounds every
    // operation started before it passes.
    stream.expires_after(timeout);
    tcp::endpoint peer(asio::ip::address_v4::loopback(), port);
    std::string where = "127.0.0.1:" + std::to_string(port);
    try {
        co_await stream.async_connect(peer, use_awaitable);
        http::request<http::empty_body> req(http::verb::get, target, 11);
        req.set(http::field::host, where);
        req.set(http::field::user_agent, "varnel");
        co_await http::async_write(stream, req, use_awaitable);
        beast::flat_buffer buffer;
        // A parser is used rather than a plain response because the body limit is set on it. The
        // limit must be in place before the read, and exceeding it fails the read and ends in the
        // catch below.
        http::response_parser<http::string_body> parser;
        parser.body_limit(body_limit);
        co_await http::async_read(stream, buffer, parser, use_awaitable);
        // The answer is already complete, so an error while shutting down the socket does not
        // matter.
        beast::error_code ignored;
        stream.socket().shutdown(tcp::socket::shutdown_both, ignored);
        HttpAnswer answer;
        answer.status = parser.get().result_int();
        answer.body = std::move(parser.get().body());
        co_return answer;
    } catch (const boost::system::system_error& e) {
        throw system_error_text("GET http://" + where + target, e.code());
    }
}

}  // namespace varnel::protocol
