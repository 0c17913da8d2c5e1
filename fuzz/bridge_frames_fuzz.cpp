// Feeds arbitrary bytes to the bridge's WebSocket server side as a client's
// frames after a good handshake, over a real socket pair, and hands every
// text message on as the listener does: the first as the hello, the rest as
// calls. Reading must end cleanly, whatever the frames hold.
#include <cstdint>
#include <string>
#include <string_view>

#include <boost/asio/io_context.hpp>
#include <boost/asio/local/connect_pair.hpp>
#include <boost/asio/local/stream_protocol.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/websocket.hpp>

#include "desktop/bridge/bridge_texts.hpp"

using namespace varnel;
namespace asio = boost::asio;
namespace beast = boost::beast;
using Local = asio::local::stream_protocol;

namespace {

constexpr std::string_view kUpgrade =
    "GET / HTTP/1.1\r\n"
    "Host: 127.0.0.1\r\n"
    "Upgrade: websocket\r\n"
    "Connection: Upgrade\r\n"
    "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
    "Sec-WebSocket-Version: 13\r\n"
    "\r\n";

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    asio::io_context io;
    Local::socket client(io), server(io);
    asio::local::connect_pair(client, server);
    std::string bytes(kUpgrade);
    bytes.append(reinterpret_cast<const char*>(data), size);
    asio::write(client, asio::buffer(bytes));
    client.shutdown(Local::socket::shutdown_send);

    beast::websocket::stream<Local::socket> ws(std::move(server));
    beast::error_code ec;
    ws.accept(ec);
    if (ec) return 0;
    bool first = true;
    for (;;) {
        beast::flat_buffer message;
        ws.read(message, ec);
        if (ec) break;
        if (!ws.got_text()) continue;
        std::string text = beast::buffers_to_string(message.data());
        if (first) {
            first = false;
            if (!desktop::bridge::hello_token(text)) break;
            continue;
        }
        (void)desktop::bridge::read_bridge_call(1, text);
    }
    return 0;
}
