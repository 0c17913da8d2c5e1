#include "core/mcp/connection.hpp"
#include "protocol/error.hpp"

namespace varnel::core {

// Stand-in until the loopback HTTP exchange is built: every URL server fails to start.
boost::asio::awaitable<json::Value> mcp_http_exchange(std::shared_ptr<McpConnection> conn, const json::Value&,
                                                      std::optional<uint64_t>) {
    throw Error("connecting to " + conn->http->url);
    co_return json::Value();
}

}  // namespace varnel::core
