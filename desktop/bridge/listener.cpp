// The only translation unit of the bridge that instantiates Beast.
#include "desktop/bridge/listener.hpp"

#include <unistd.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <chrono>
#include <memory>

#include "core/session/status.hpp"
#include "desktop/bridge/bridge_texts.hpp"
#include "desktop/bridge/broadcast.hpp"
#include "desktop/platform/known_folders.hpp"
#include "protocol/json.hpp"
#include "protocol/lone_task.hpp"

namespace varnel::desktop::bridge {

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using Socket = websocket::stream<beast::tcp_stream>;

constexpr std::string_view kNoWindow = "the Quarn window is not open";

// Bounds the wait for a closing client's answering Close frame; nothing else
// on a connection has a time limit.
constexpr auto kCloseEchoLimit = std::chrono::seconds(10);

// The largest message read from a client once its hello is accepted (the
// WebSocket layer's usual limit, stated); a larger one ends the connection
// (Close 1009) as soon as its frame header announces it, before its payload
// is read.
constexpr std::size_t kMessageLimit = std::size_t{16} << 20;
// Before the hello nothing larger than a hello is read: a client without the
// token holds no more than this of our memory.
constexpr std::size_t kHelloLimit = std::size_t{4} << 10;
// How long accepting pauses when the process is out of descriptors or
// memory; connections wait in the backlog meanwhile.
constexpr auto kAcceptPause = std::chrono::milliseconds(100);

std::string bridge_text(json::Value v) { return json::to_string(v); }

asio::awaitable<void> client_writer(std::shared_ptr<Socket> ws, std::shared_ptr<ClientQueue> queue) {
    while (auto text = co_await queue->take()) {
        beast::error_code ec;
        ws->text(true);
        co_await ws->async_write(asio::buffer(*text), asio::redirect_error(asio::use_awaitable, ec));
        if (ec) break;
    }
    // The queue counts as closed once its writer is gone: the next broadcast
    // drops the entry, while the connection reads on until it ends.
    queue->close();
}

void handle_text(uint64_t client, const std::string& text, const BridgeWindow& window) {
    std::optional<BridgeCall> call = read_bridge_call(client, text);
    if (!call) return;
    if (window.evaluate_in_main && window.evaluate_in_main(std::move(call->script))) return;
    bridge_reply(client, call->id.is_uint() ? call->id.as_uint() : 0, false, json::Value(kNoWindow));
}

// One connection, from the handshake to its end.
asio::awaitable<void> bridge_client(tcp::socket socket, uint64_t client, BridgeWindow window) {
    auto ws = std::make_shared<Socket>(std::move(socket));
    beast::error_code ec;

    // The upgrade request is read by hand to see its headers first: web pages
    // always send Origin and local front ends don't, so a page the user opened
    // elsewhere cannot reach the window's commands.
    beast::flat_buffer buffer;
    http::request<http::string_body> request;
    co_await http::async_read(ws->next_layer(), buffer, request, asio::redirect_error(asio::use_awaitable, ec));
    if (ec) co_return;
    if (request.find(http::field::origin) != request.end()) {
        http::response<http::string_body> refused{http::status::forbidden, request.version()};
        refused.set(http::field::connection, "close");
        refused.prepare_payload();
        co_await http::async_write(ws->next_layer(), refused, asio::redirect_error(asio::use_awaitable, ec));
        co_return;
    }
    websocket::stream_base::timeout limits = websocket::stream_base::timeout::suggested(beast::role_type::server);
    limits.handshake_timeout = kCloseEchoLimit;
    limits.idle_timeout = websocket::stream_base::none();
    limits.keep_alive_pings = false;
    ws->set_option(limits);
    co_await ws->async_accept(request, asio::redirect_error(asio::use_awaitable, ec));
    if (ec) co_return;

    // Beast answers a Ping (and a Close) by itself inside the read; the first
    // message must be a text, so any control frame before it ends the
    // connection on the spot, without an answer.
    bool control_first = false;
    ws->control_callback([&control_first, raw = ws.get()](websocket::frame_type, beast::string_view) {
        control_first = true;
        beast::error_code ignored;
        beast::get_lowest_layer(*raw).socket().close(ignored);
    });
    ws->read_message_max(kHelloLimit);
    beast::flat_buffer first;
    co_await ws->async_read(first, asio::redirect_error(asio::use_awaitable, ec));
    ws->control_callback();
    if (ec || control_first || !ws->got_text()) co_return;

    std::optional<std::string> token = hello_token(beast::buffers_to_string(first.data()));
    if (!token || !token_matches(*token)) {
        co_await ws->async_close(websocket::close_reason{}, asio::redirect_error(asio::use_awaitable, ec));
        co_return;
    }

    ws->read_message_max(kMessageLimit);
    auto queue = std::make_shared<ClientQueue>(co_await asio::this_coro::executor);
    // A client that stops reading is dropped: its connection is shut.
    std::weak_ptr<Socket> weak = ws;
    queue->on_overflow = [weak, ex = ws->get_executor()] {
        asio::post(ex, [weak] {
            if (auto s = weak.lock()) {
                beast::error_code ignored;
                beast::get_lowest_layer(*s).socket().close(ignored);
            }
        });
    };
    register_bridge_client(client, queue);
    // At the front, so the welcome is always the first text; an event queued
    // since registering comes after it (and, if kept, is in its state too).
    json::Object welcome;
    welcome.set("state", kept_events_json());
    welcome.set("t", "hello");
    welcome.set("version", std::string(core::build_version()));
    queue->put(bridge_text(json::Value(std::move(welcome))), true);
    asio::co_spawn(ws->get_executor(), client_writer(ws, queue), protocol::lone_task("bridge client writer"));

    for (;;) {
        beast::flat_buffer message;
        co_await ws->async_read(message, asio::redirect_error(asio::use_awaitable, ec));
        if (ec) break;
        if (ws->got_text()) handle_text(client, beast::buffers_to_string(message.data()), window);
    }

    remove_bridge_client(client);
    // The writer stops at once: queued texts are dropped, a write under way fails.
    queue->close();
    beast::get_lowest_layer(*ws).socket().close(ec);
}

asio::awaitable<void> bridge_listener(BridgeWindow window) {
    auto ex = co_await asio::this_coro::executor;
    tcp::acceptor acceptor(ex);
    beast::error_code ec;
    const tcp::endpoint where(asio::ip::make_address_v4("127.0.0.1"), 0);
    acceptor.open(where.protocol(), ec);
    if (!ec) acceptor.bind(where, ec);
    if (!ec) acceptor.listen(asio::socket_base::max_listen_connections, ec);
    if (ec) co_return;
    const tcp::endpoint local = acceptor.local_endpoint(ec);
    if (ec) co_return;

    std::string token = make_bridge_token();
    store_bridge_token(token);
    try {
        write_bridge_file(platform::app_data_folder(), static_cast<uint32_t>(::getpid()), local.port(), token);
    } catch (...) {
        // Without the file only clients that learn the token some other way get in.
    }

    uint64_t counter = 0;
    for (;;) {
        tcp::socket socket = co_await acceptor.async_accept(asio::make_strand(ex),
                                                            asio::redirect_error(asio::use_awaitable, ec));
        if (ec == asio::error::would_block || ec == asio::error::try_again) continue;
        if (ec == asio::error::no_descriptors || ec == asio::error::no_buffer_space || ec == asio::error::no_memory ||
            ec == boost::system::errc::too_many_files_open_in_system || ec == asio::error::connection_aborted) {
            // Passing shortages, or a client that gave up in the backlog: the
            // listener stays, so the clients that come later are served.
            asio::steady_timer pause(ex, kAcceptPause);
            co_await pause.async_wait(asio::redirect_error(asio::use_awaitable, ec));
            continue;
        }
        if (ec) co_return;
        ++counter;
        auto strand = socket.get_executor();
        asio::co_spawn(strand, bridge_client(std::move(socket), counter, window),
                       protocol::lone_task("bridge client"));
    }
}

}  // namespace

void start_bridge_listener(const boost::asio::any_io_executor& runtime, BridgeWindow window) {
    asio::co_spawn(runtime, bridge_listener(std::move(window)), protocol::lone_task("bridge listener"));
}

}  // namespace varnel::desktop::bridge
