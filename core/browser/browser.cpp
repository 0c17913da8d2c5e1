#include "core/browser/browser.hpp"

#include "core/browser/launch.hpp"
#include "protocol/error.hpp"

namespace varnel::core {

boost::asio::awaitable<json::Value> run_browser_tool(std::string name, json::Value) {
    if (name == "browser_close") {
        co_await close_browser();
        json::Value answer = json::Object{{"text", "browser closed"}};
        co_return answer;
    }
    auto session = co_await ensure_browser();
    throw Error("unknown browser tool " + name);
}

}  // namespace varnel::core
