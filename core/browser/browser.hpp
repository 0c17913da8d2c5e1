#pragma once
// Browser control as the device tools reach it. Until the browser is driven
// from here, every name is answered "unknown browser tool {}".
#include <boost/asio/awaitable.hpp>
#include <string>

#include "protocol/json.hpp"

namespace varnel::core {

boost::asio::awaitable<json::Value> run_browser_tool(std::string name, json::Value arguments);
void shutdown_browser();

}  // namespace varnel::core
