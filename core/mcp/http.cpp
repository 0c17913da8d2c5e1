// The exchange with an MCP server on the loopback address: one new TCP
// connection per message, one POST, the answer read by HttpAnswerReader, the
// connection closed whatever the outcome. No time limit of its own: callers
// bound it and may drop it at any point, which closes the socket.
#include "core/mcp/http.hpp"

#include <netdb.h>
#include <sys/socket.h>

#include <array>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <charconv>
#include <vector>

#include "core/base/runtime.hpp"
#include "core/mcp/connection.hpp"
#include "protocol/error.hpp"
#include "protocol/http_answer.hpp"

namespace varnel::core::inline mcp {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

McpUrlParts split_mcp_url(std::string_view url) {
    std::string_view rest = url;
    if (rest.substr(0, 7) == "http://") rest.remove_prefix(7);
    McpUrlParts p;
    size_t slash = rest.find('/');
    if (slash == std::string_view::npos) {
        p.host = rest;
        p.path = "/";
    } else {
        p.host = rest.substr(0, slash);
        p.path = "/" + std::string(rest.substr(slash + 1));
    }
    // A bracketed IPv6 host has colons of its own, so the closing bracket decides: "[::1]" has no
    // port and becomes "[::1]:80", while "[::1]:9000" stays as it is.
    bool has_port = p.host.find(':') != std::string::npos && (p.host.empty() || p.host.back() != ']');
    p.address = has_port ? p.host : p.host + ":80";
    return p;
}

namespace {

std::optional<uint16_t> port_of(std::string_view s) {
    uint16_t port = 0;
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), port);
    // from_chars stops quietly at the first non-digit, so the end is compared too: "8080" passes,
    // while "80a", "70000" (over 16 bits) and an empty text give none.
    if (ec != std::errc() || end != s.data() + s.size() || s.empty()) return std::nullopt;
    return port;
}

// A literal IPv4 address with a port, or a bracketed IPv6 address with one.
std::optional<tcp::endpoint> literal_endpoint(const std::string& address) {
    boost::system::error_code ec;
    if (!address.empty() && address[0] == '[') {
        // In "[::1]:9000" the match is at index 4, so the address is the three characters "::1"
        // and the port starts at index 6.
        size_t close = address.find("]:");
        if (close == std::string::npos) return std::nullopt;
        auto ip = asio::ip::make_address_v6(address.substr(1, close - 1), ec);
        auto port = port_of(std::string_view(address).substr(close + 2));
        if (ec || !port) return std::nullopt;
        return tcp::endpoint(ip, *port);
    }
    size_t colon = address.rfind(':');
    if (colon == std::string::npos) return std::nullopt;
    auto ip = asio::ip::make_address_v4(address.substr(0, colon), ec);
    auto port = port_of(std::string_view(address).substr(colon + 1));
    // None is not a failure here: "localhost:80" is no IPv4 literal, and connect() then hands it
    // to the resolver.
    if (ec || !port) return std::nullopt;
    return tcp::endpoint(ip, *port);
}

// The system's resolver, on the blocking pool: it may wait on files and the network.
asio::awaitable<std::vector<tcp::endpoint>> resolve(std::string address) {
    auto work = [address = std::move(address)]() -> std::vector<tcp::endpoint> {
        size_t colon = address.rfind(':');
        std::string host = address.substr(0, colon), service = colon == std::string::npos ? "" : address.substr(colon + 1);
        // getaddrinfo wants an IPv6 address without its brackets. Such a host gets this far when
        // its port is not a number, as in "[::1]:http".
        if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
        addrinfo hints{};
        hints.ai_family = AF_UNSPEC;
        // Without a socket type the list would repeat each address once per type.
        hints.ai_socktype = SOCK_STREAM;
        addrinfo* list = nullptr;
        int rc = ::getaddrinfo(host.c_str(), service.c_str(), &hints, &list);
        if (rc != 0) throw Error(::gai_strerror(rc));
        std::vector<tcp::endpoint> out;
        for (addrinfo* a = list; a; a = a->ai_next) {
            tcp::endpoint ep;
            // Keeps the copy below within the endpoint's own storage.
            if (a->ai_addrlen > ep.capacity()) continue;
            std::memcpy(ep.data(), a->ai_addr, a->ai_addrlen);
            ep.resize(a->ai_addrlen);
            out.push_back(ep);
        }
        ::freeaddrinfo(list);
        return out;
    };
    co_return co_await run_blocking(std::move(work));
}

// A literal address skips the resolver and its blocking pool. The endpoints are then tried in
// order, and when none accepts, the last failure is the one reported.
asio::awaitable<tcp::socket> connect(const McpUrlParts& parts) {
    auto ex = co_await asio::this_coro::executor;
    std::vector<tcp::endpoint> endpoints;
    if (auto literal = literal_endpoint(parts.address)) endpoints.push_back(*literal);
    else endpoints = co_await resolve(parts.address);
    if (endpoints.empty()) throw Error("could not resolve to any address");
    boost::system::error_code last;
    for (const auto& ep : endpoints) {
        // Each attempt gets a fresh socket; a failed one closes at the end of its round.
        tcp::socket socket(ex);
        auto [ec] = co_await socket.async_connect(ep, asio::as_tuple(asio::use_awaitable));
        if (!ec) co_return socket;
        last = ec;
        // Dropped by our caller: no further attempt.
        if (ec == asio::error::operation_aborted) break;
    }
    throw Error(last.message());
}

std::string request_bytes(const McpUrlParts& parts, const std::string& body, const std::optional<std::string>& session) {
    std::string r;
    r.reserve(body.size() + 256);
    r += "POST " + parts.path + " HTTP/1.1\r\n";
    r += "Host: " + parts.host + "\r\n";
    r += "Content-Type: application/json\r\n";
    r += "Accept: application/json, text/event-stream\r\n";
    r += "MCP-Protocol-Version: 2025-06-18\r\n";
    r += "Content-Length: " + std::to_string(body.size()) + "\r\n";
    // The connection serves one message, so the server is asked to close it after the answer.
    r += "Connection: close\r\n";
    if (session) r += "Mcp-Session-Id: " + *session + "\r\n";
    r += "\r\n";
    r += body;
    return r;
}

}  // namespace

asio::awaitable<json::Value> mcp_http_exchange(std::shared_ptr<McpConnection> conn, const json::Value& message,
                                               std::optional<uint64_t> id) {
    HttpTransport& http = *conn->http;
    const McpUrlParts parts = split_mcp_url(http.url);
    std::optional<tcp::socket> socket;
    try {
        socket.emplace(co_await connect(parts));
    } catch (const Error& e) {
        throw e.context("connecting to " + http.url);
    }
    // Kept for the 404 test below, which must know whether this very request carried an id; other
    // requests may change the stored one meanwhile.
    const std::optional<std::string> session = http.session();
    // asio::buffer only refers to these bytes, so they need a name that outlives the write.
    const std::string request = request_bytes(parts, json::to_string(message), session);

    auto [wec, written] = co_await asio::async_write(*socket, asio::buffer(request), asio::as_tuple(asio::use_awaitable));
    if (wec) throw Error(wec.message());

    // The callback holds a plain reference to the transport, which stays valid because this
    // coroutine owns a handle to the connection.
    protocol::HttpAnswerReader reader(http.url, id, [&http](std::string s) { http.store_session(std::move(s)); },
                                      conn->limits.max_message);
    std::array<char, 8192> buf;
    for (;;) {
        auto [ec, n] = co_await socket->async_read_some(asio::buffer(buf), asio::as_tuple(asio::use_awaitable));
        try {
            // Bytes are handled before the error code, and a complete answer ends the loop without
            // waiting for the server to close.
            if (n > 0 && reader.feed(std::string_view(buf.data(), n))) break;
            if (ec == asio::error::eof) {
                // Empty input is passed only here, to mark the end of the stream; what the reader
                // throws on it goes through the same catch as any other refusal.
                reader.feed({});
                break;
            }
        } catch (const Error& e) {
            // 404 to a session id: the transport's word for "session unknown".
            if (session && id && reader.status() == 404) throw McpSessionUnknown(e.message());
            // A 404 to a request without a session id stays a plain failure, so an "initialize"
            // sent without one does not set off another renewal in http_exchange.
            throw;
        }
        if (ec) throw Error(ec.message());
    }
    co_return std::move(reader.answer());
}

}  // namespace varnel::core::mcp
