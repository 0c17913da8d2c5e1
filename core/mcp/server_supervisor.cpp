/*
 * Runs server starts and writes their outcomes into the registry, and polls for servers that have
 * ended. A start launches first, then stores the connection, then updates the state entry; the
 * loop instead removes ended connections first and marks their states afterwards. Connections and
 * states have separate locks, taken one after the other and not nested. A failed state with a
 * retry time is what links the two: the loop picks it up and spawns another start.
 */
#include "core/mcp/server_supervisor.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/this_coro.hpp>
#include <exception>
#include <optional>

#include "core/mcp/deadline.hpp"
#include "core/mcp/server_start.hpp"
#include "protocol/lone_task.hpp"

namespace varnel::core::inline mcp {

namespace asio = boost::asio;
using Clock = std::chrono::steady_clock;

asio::awaitable<void> connect_mcp_server(McpRegistry& reg, ServerConfig config) {
    std::optional<Launched> launched;
    std::string failure;
    try {
        // The config is copied into the launch because its name and contents are still needed
        // afterwards.
        launched = co_await launch_mcp_server(config, reg.limits());
    } catch (const std::exception& e) {
        failure = e.what();  // the outermost message only
    }
    if (!reg.is_still_configured(config)) co_return;  // unwanted: a started server ends with `launched`

    // Declared outside the block so that the old connection outlives the guard. The slot takes a
    // copy of the new pointer.
    std::shared_ptr<McpConnection> replaced;
    if (launched) {
        auto guard = co_await reg.connections_m.lock();
        auto& slot = reg.connections[config.name];
        replaced = std::exchange(slot, launched->connection);
    }
    replaced.reset();  // outside the lock: ending a connection kills a process group

    // This is a plain mutex, so nothing is awaited from here to the end of the function.
    std::lock_guard lk(reg.states_m);
    auto it = reg.states.find(config.name);
    if (it == reg.states.end()) co_return;
    McpServerState& s = it->second;
    s.since = unix_now_secs();
    if (launched) {
        s.state = McpState::Ready;
        s.tools = std::move(launched->tools);
        s.error.reset();
        s.failures = 0;
    } else {
        s.state = McpState::Failed;
        s.error = std::move(failure);
        // Stops at the maximum, because wrapping to 0 would bring the delay back to its shortest.
        if (s.failures < UINT32_MAX) ++s.failures;
        // The first failure waits 30 retry units, the second 60 and the fifth 480; from the sixth
        // on it is 600.
        s.retry_at = Clock::now() + reg.limits().retry_unit * static_cast<int64_t>(mcp_retry_delay(s.failures));
    }
}

asio::awaitable<void> start_mcp_server(McpRegistry& reg, ServerConfig config) {
    if (!reg.begin_connecting(config)) co_return;
    co_await connect_mcp_server(reg, std::move(config));
}

asio::awaitable<void> start_mcp_server_and_wait(McpRegistry& reg, ServerConfig config) {
    co_await mcp_detail::run_detached_and_wait(start_mcp_server(reg, std::move(config)), "MCP server start");
}

std::vector<ServerConfig> due_failed_servers(const std::map<std::string, McpServerState>& states,
                                             Clock::time_point now) {
    // The comparison includes equality, which the loop relies on: it sets the retry time to `now`
    // and asks with that same `now`.
    std::vector<ServerConfig> due;
    for (const auto& [name, s] : states)
        if (s.state == McpState::Failed && s.retry_at && *s.retry_at <= now) due.push_back(s.config);
    return due;
}

asio::awaitable<void> supervise_mcp_servers(McpRegistry& reg) {
    auto ex = co_await asio::this_coro::executor;
    for (;;) {
        co_await mcp_detail::sleep_for(reg.limits().cycle);

        std::vector<std::string> ended;
        std::vector<std::shared_ptr<McpConnection>> dropped;
        {
            // The lock stays held across the awaits in this scan, so the map cannot change under
            // the iteration and each name found is still there to erase. Names are collected first
            // because erasing inside the loop would invalidate its iterator.
            auto guard = co_await reg.connections_m.lock();
            for (const auto& [name, conn] : reg.connections)
                if (co_await has_exited(*conn)) ended.push_back(name);
            for (const auto& name : ended) {
                auto it = reg.connections.find(name);
                dropped.push_back(std::move(it->second));
                reg.connections.erase(it);
            }
        }
        // The connections are released only after the guard is gone, as in connect_mcp_server.
        dropped.clear();

        auto now = Clock::now();
        std::vector<ServerConfig> due;
        {
            std::lock_guard lk(reg.states_m);
            for (const auto& name : ended) {
                auto it = reg.states.find(name);
                // The server may have been removed from the list since its connection was stored.
                if (it == reg.states.end()) continue;
                // Not a failed start: the count stays, and the server is due at once.
                it->second.state = McpState::Failed;
                it->second.error = name + " stopped";
                it->second.since = unix_now_secs();
                it->second.retry_at = now;
            }
            due = due_failed_servers(reg.states, now);
        }
        // Spawned after the state lock is released, and not awaited, so a slow start delays
        // neither the other servers nor the next cycle.
        for (auto& config : due) asio::co_spawn(ex, start_mcp_server(reg, std::move(config)),
                                               protocol::lone_task("MCP server restart"));
    }
}

void start_mcp_supervisor(McpRegistry& reg, const asio::any_io_executor& ex) {
    // The exchange returns the previous value, so among concurrent callers only one sees false and
    // spawns the loop.
    if (!reg.supervising.exchange(true)) asio::co_spawn(ex, supervise_mcp_servers(reg), protocol::lone_task("MCP supervisor"));
}

}  // namespace varnel::core::mcp
