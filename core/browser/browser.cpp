#include "core/browser/browser.hpp"

#include "protocol/error.hpp"

namespace varnel::core {

boost::asio::awaitable<json::Value> run_browser_tool(std::string name, json::Value) {
    throw Error("unknown browser tool " + name);
    co_return json::Value();
}

void shutdown_browser() {}

}  // namespace varnel::core
