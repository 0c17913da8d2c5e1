#pragma once
// A WebSocket client connection over plain TCP or TLS, behind a small
// interface so that only ws_client.cpp instantiates Beast. A connection
// attempt runs as a task of its own, so that giving up never waits for it;
// what escapes it is logged (protocol/lone_task.hpp).
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace boost::asio::ssl {
class context;
}

namespace varnel::protocol {

// How a wss:// connection does TLS: the client context, and the text that a
// failed certificate check is reported with (the context's verifier is the
// only certificate check, so any verify failure is its refusal).
struct TlsConnector {
    std::shared_ptr<boost::asio::ssl::context> context;
    std::string verify_failure_text;
};

enum class WsKind { binary, text };

struct WsMessage {
    WsKind kind = WsKind::binary;
    std::string data;
};

// One open WebSocket. Every member must be used from the connection's own
// executor (a strand): one read and one write may be in flight at once.
class WsConnection {
public:
    virtual ~WsConnection() = default;

    virtual boost::asio::any_io_executor get_executor() = 0;

    // Each sends one whole message and completes once it is written; failures throw.
    virtual boost::asio::awaitable<void> write_binary(std::string_view data) = 0;
    virtual boost::asio::awaitable<void> write_text(std::string_view data) = 0;
    virtual boost::asio::awaitable<void> ping(std::string_view payload) = 0;

    // Starts the closing handshake with a Close frame without status and
    // returns at once: the peer's answering Close is not waited for.
    virtual void close() = 0;

    // The next data message. Pings are answered with Pongs inside the read;
    // a Close from the peer, the end of the stream or any error throws.
    virtual boost::asio::awaitable<WsMessage> read() = 0;

    // Called, inside read(), for every Ping, Pong and Close that arrives.
    virtual void on_control(std::function<void()> callback) = 0;

    // Largest message read() accepts; a larger one fails the read.
    virtual void set_read_limit(std::size_t bytes) = 0;

    // Closes the socket at once; pending operations fail.
    virtual void shutdown() = 0;
};

// Opens a WebSocket to a ws:// or wss:// URL (the scheme in any case). A wss
// URL needs `tls`. Resolving, connecting, the TLS handshake and the WebSocket
// upgrade together must finish within `timeout`, else the failure is
// "could not reach the server within {} s". The connection is bound to a new
// strand of the calling coroutine's executor. Plain ws:// is refused for
// anything but a loopback host, so that only TLS leaves the computer.
boost::asio::awaitable<std::shared_ptr<WsConnection>> ws_connect(std::string url, const TlsConnector* tls,
                                                                 std::chrono::steady_clock::duration timeout);

// Parts of a ws:// or wss:// URL.
struct WsUrl {
    bool tls = false;
    std::string host;    // without IPv6 brackets
    std::string port;    // "80" / "443" when the URL names none
    std::string target;  // path and query, "/" at least
    std::string host_header;
};
// Throws varnel::Error for anything that is not a ws or wss URL with a host.
WsUrl parse_ws_url(std::string_view url);
bool is_loopback_host(std::string_view host);

// One plain HTTP/1.1 GET to a port of this computer (127.0.0.1), for local
// endpoints such as a browser's DevTools port; it lives here so that Beast
// stays in this one translation unit. No proxy is consulted. Connecting,
// sending and reading together must finish within `timeout`. The body comes
// back whatever the status; a failure, a time-out or a body above
// `body_limit` bytes throws varnel::Error.
struct HttpAnswer {
    unsigned status = 0;
    std::string body;
};
boost::asio::awaitable<HttpAnswer> http_get_loopback(uint16_t port, std::string target,
                                                     std::chrono::steady_clock::duration timeout,
                                                     std::size_t body_limit);

}  // namespace varnel::protocol
