#include "core/mcp/mcp.hpp"

#include "protocol/error.hpp"

namespace varnel::core {

boost::asio::awaitable<json::Value> offered_mcp_tools() {
    json::Object offer;
    offer.set("errors", json::Value::array());
    offer.set("tools", json::Value::array());
    co_return json::Value(std::move(offer));
}

boost::asio::awaitable<json::Value> call_mcp_tool(std::string name, std::optional<std::string>, json::Value) {
    auto split = name.find("__");
    if (split == std::string::npos) throw Error("not an MCP tool: " + name);
    // No server is configured yet, so no name can be found.
    throw Error("no MCP server named " + name.substr(0, split) + " on this computer");
    co_return json::Value();
}

}  // namespace varnel::core
