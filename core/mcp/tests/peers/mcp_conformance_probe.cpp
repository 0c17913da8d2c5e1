// A small MCP client on our own exchange for the conformance suite's client
// scenarios: the server's URL is the last argument. It starts the server
// (initialize, the initialized notification, tools/list) and, when the server
// offers "add_numbers", calls it once. Exits 0 when every step succeeded.
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>
#include <cstdio>
#include <exception>

#include "core/mcp/server_start.hpp"
#include "core/mcp/registry.hpp"

using namespace varnel;
using namespace varnel::core;

namespace {

boost::asio::awaitable<void> probe(std::string url) {
    // Named: GCC 12 copies a braced temporary inside a co_await bit by bit.
    ServerConfig config{"probe", std::nullopt, std::move(url), {}};
    auto launched = co_await launch_mcp_server(std::move(config), McpLimits{});
    for (const auto& name : tool_names(launched.tools)) {
        if (name != "add_numbers") continue;
        json::Object params;
        params.set("arguments", json::Object{{"a", 2}, {"b", 3}});
        params.set("name", name);
        auto result = co_await mcp_request(launched.connection, "tools/call", json::Value(std::move(params)));
        std::printf("%s\n", json::to_string(result).c_str());
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: mcp-conformance-probe [ARGS…] URL\n");
        return 2;
    }
    boost::asio::io_context io;
    auto done = boost::asio::co_spawn(io, probe(argv[argc - 1]), boost::asio::use_future);
    io.run();
    try {
        done.get();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    return 0;
}
