// The window's commands on the user's MCP servers. `mcp_status` answers at
// once from the registry and never waits, `import_mcp` reads two small
// files; the others run as tasks.
#include <string>

#include "core/mcp/window_control.hpp"
#include "core/mcp/import.hpp"
#include "core/mcp/mcp.hpp"
#include "core/mcp/registry.hpp"
#include "desktop/commands/commands.hpp"
#include "protocol/error.hpp"

namespace varnel::desktop::inline commands {

namespace {

boost::asio::awaitable<void> set_mcp(json::Value servers) {
    std::vector<core::ServerConfig> list;
    try {
        list = core::server_configs_from_value(servers);
    } catch (const json::ParseError& e) {
        // Worded like the table's own refusals: the command, the argument, the reader's text.
        throw Error(std::string("invalid arguments for set_mcp: \"servers\" cannot be read: ") + e.what());
    }
    co_await core::set_mcp(core::mcp_registry(), std::move(list));
}

json::Value mcp_status() { return core::mcp_registry().mcp_status(); }

boost::asio::awaitable<json::Value> mcp_reconnect(std::string name) {
    co_return co_await core::mcp_reconnect(core::mcp_registry(), std::move(name));
}

boost::asio::awaitable<json::Value> test_mcp() { co_return co_await core::exposed_mcp_tools(); }

json::Value import_mcp() { return core::import_mcp(); }

}  // namespace

void add_mcp_commands(CommandTable& table) {
    table.task("set_mcp", {"servers"}, set_mcp);
    table.at_once("mcp_status", {}, mcp_status);
    table.task("mcp_reconnect", {"name"}, mcp_reconnect);
    table.task("test_mcp", {}, test_mcp);
    table.at_once("import_mcp", {}, import_mcp);
}

}  // namespace varnel::desktop::commands
