/*
 * Brings the registry in line with a new server list and restarts single servers on request. A
 * list is normalised, then split into servers that run and servers that are only shown with their
 * refusal. Connections and states that no longer match are removed before anything new starts.
 * Connections are guarded by a lock taken with co_await, states by a plain mutex held in short
 * blocks without a co_await. Both commands pass begin_connecting before they launch a start.
 */
#include "core/mcp/window_control.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/this_coro.hpp>

#include "core/mcp/deadline.hpp"
#include "core/mcp/server_supervisor.hpp"
#include "protocol/lone_task.hpp"
#include "protocol/utf8.hpp"

namespace varnel::core::inline mcp {

namespace asio = boost::asio;

namespace {

// Makes a text of nothing but Unicode space absent, so later code has to test only for presence.
void drop_blank(std::optional<std::string>& text) {
    if (text && protocol::trim_unicode_space(*text).empty()) text.reset();
}

// Name and configuration must both match: a server whose command changed under the same name
// counts as gone and is started anew.
bool listed(const std::vector<ServerConfig>& list, const std::string& name, const ServerConfig& c) {
    for (const auto& e : list)
        if (e.name == name && server_config_eq(e, c)) return true;
    return false;
}

}  // namespace

std::vector<ServerConfig> normalise_mcp_servers(std::vector<ServerConfig> servers) {
    std::vector<ServerConfig> out;
    out.reserve(servers.size());
    for (auto& s : servers) {
        s.name = sanitize_mcp_name(s.name);
        drop_blank(s.command);  // a command that is kept stays untrimmed
        drop_blank(s.url);
        // The test comes after the cleaning, so a name such as "..." is dropped because nothing of
        // it is left. One of command and URL is enough.
        if (s.name.empty() || (!s.command && !s.url)) continue;
        out.push_back(std::move(s));
    }
    return out;
}

asio::awaitable<void> set_mcp(McpRegistry& reg, std::vector<ServerConfig> servers) {
    auto ex = co_await asio::this_coro::executor;
    // Held until the coroutine ends, across each co_await below.
    auto turn = co_await reg.set_mcp_turn.lock();
    auto all = normalise_mcp_servers(std::move(servers));
    // Only the usable servers run; the others show their refusal in mcp_status.
    std::vector<ServerConfig> list;
    auto refusals = mcp_name_refusals(all);
    // The refusals run parallel to the full list, index by index. Usable servers are copied, not
    // moved, because the full list goes to the registry afterwards.
    for (size_t i = 0; i < all.size(); ++i)
        if (!refusals[i]) list.push_back(all[i]);

    // Collects the handles so that a connection whose last holder is this function ends after the
    // lock is released, not under it.
    std::vector<std::shared_ptr<McpConnection>> dropped;
    {
        auto guard = co_await reg.connections_m.lock();
        for (auto it = reg.connections.begin(); it != reg.connections.end();) {
            if (listed(list, it->first, it->second->config)) {
                ++it;
            } else {
                dropped.push_back(std::move(it->second));
                it = reg.connections.erase(it);
            }
        }
    }
    dropped.clear();  // each ends once no request holds it any more

    reg.replace_configured(std::move(all));

    std::vector<ServerConfig> to_start;
    {
        std::lock_guard lk(reg.states_m);
        // Erasing the state of a changed server is what makes the next loop start it. An unchanged
        // server that is ready or connecting keeps its state and is left alone.
        for (auto it = reg.states.begin(); it != reg.states.end();) {
            if (listed(list, it->first, it->second.config)) ++it;
            else it = reg.states.erase(it);
        }
        for (const auto& s : list) {
            auto it = reg.states.find(s.name);
            if (it == reg.states.end() || it->second.state == McpState::Failed) to_start.push_back(s);
        }
    }
    // A false answer from begin_connecting means no start is spawned. The configuration is moved
    // only after that test has read it.
    for (auto& s : to_start)
        if (reg.begin_connecting(s)) asio::co_spawn(ex, connect_mcp_server(reg, std::move(s)),
                                                     protocol::lone_task("MCP server connection"));
    start_mcp_supervisor(reg, ex);
}

asio::awaitable<void> set_mcp(McpRegistry& reg, const json::Value& servers) {
    // The awaitable runs only once awaited, so the caller must keep the JSON value alive until
    // then. A list that does not parse throws before the registry is touched.
    co_await set_mcp(reg, server_configs_from_value(servers));
}

asio::awaitable<json::Value> mcp_reconnect(McpRegistry& reg, std::string name) {
    if (auto config = reg.find_server_config(name)) {
        // Declared outside the locked block, so the old connection is let go after the lock is
        // free.
        std::shared_ptr<McpConnection> old;
        {
            auto guard = co_await reg.connections_m.lock();
            if (auto it = reg.connections.find(name); it != reg.connections.end()) {
                old = std::move(it->second);
                reg.connections.erase(it);
            }
        }
        old.reset();  // requests still under way keep their own handles
        {
            std::lock_guard lk(reg.states_m);
            if (auto it = reg.states.find(name); it != reg.states.end()) {
                // The connection has just been removed, so a state of ready would no longer hold.
                it->second.state = McpState::Failed;
                it->second.failures = 0;
            }
        }
        if (reg.begin_connecting(*config))
            co_await mcp_detail::run_detached_and_wait(connect_mcp_server(reg, std::move(*config)),
                                                       "MCP server connection");
    }
    co_return reg.mcp_status();
}

}  // namespace varnel::core::mcp
