#pragma once
// The MCP client's memory of the user's servers: the configured list, each
// server's state and the live connection to each server that runs.
//
// Locks: the configured list and the state map are under ordinary mutexes,
// held only for copying and a few map operations, never across a wait; the
// connection map is under an AsyncMutex, awaited by tasks only. They nest
// only in the order connection map → state map → configured list.
//
// Threads: any thread may call the functions that do not await, the window's
// thread included (`mcp_status`); awaiting ones run as tasks. Lifetime: the
// process-wide registry lives until exit and is never destroyed, so no server
// is touched at exit; a registry of a test must outlive the io_context on
// which its tasks run.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/async_mutex.hpp"
#include "core/mcp/config.hpp"
#include "core/mcp/connection.hpp"
#include "protocol/json.hpp"

namespace varnel::core::inline mcp {

enum class McpState : uint8_t { Connecting, Ready, Failed };
std::string_view state_text(McpState s) noexcept;

struct McpServerState {
    ServerConfig config;  // the configuration this state belongs to
    json::Array tools;    // the last listing, as it arrived
    std::optional<std::string> error;
    // When the supervision loop may start a failed server again; a failed
    // server without one is not restarted by the loop.
    std::optional<std::chrono::steady_clock::time_point> retry_at;
    McpState state = McpState::Connecting;
    uint64_t since = 0;     // Unix seconds of the last write of `state`
    uint32_t failures = 0;  // failed starts since the last success with this configuration
};

class McpRegistry {
public:
    explicit McpRegistry(McpLimits limits = {}) : limits_(limits) {}
    McpRegistry(const McpRegistry&) = delete;
    McpRegistry& operator=(const McpRegistry&) = delete;

    const McpLimits& limits() const noexcept { return limits_; }

    // -- the configured list
    // The usable servers of the list, in order (see mcp_name_refusals): only
    // these are started, offered, found by name and kept running.
    std::vector<ServerConfig> configured_servers() const;
    // Takes the whole list; its unusable servers show in mcp_status only.
    void replace_configured(std::vector<ServerConfig> list);
    bool is_still_configured(const ServerConfig& c) const;
    // The usable configured server of exactly this name.
    std::optional<ServerConfig> find_server_config(std::string_view name) const;

    // -- the state map (lock `states_m` around every use of `states`)
    std::mutex states_m;
    std::map<std::string, McpServerState> states;

    // -- the connection map (lock `connections_m` around every use of `connections`)
    AsyncMutex connections_m;
    std::map<std::string, std::shared_ptr<McpConnection>> connections;

    // Whole set_mcp calls take turns on it, before any other lock.
    AsyncMutex set_mcp_turn;

    // Set once by the first set_mcp; the supervision loop runs at most once.
    std::atomic<bool> supervising{false};

    // Marks the server "connecting" and answers true, unless an equal
    // configuration is "connecting" already (false, nothing changed). The
    // failure count survives only for an equal configuration. A true answer
    // obliges the caller to run connect_mcp_server for `c`.
    bool begin_connecting(const ServerConfig& c);

    // One row per configured server, in list order, all from one moment of
    // the state map: {"error", "name", "since", "state", "tools"}; a server
    // without a state has no "error" and no "since" and shows "connecting";
    // an unusable one shows "failed" with its refusal, since the list was
    // set. Never waits.
    json::Value mcp_status();

private:
    const McpLimits limits_;
    mutable std::mutex configured_m_;
    std::vector<ServerConfig> configured_;  // the usable ones
    struct Listed {
        ServerConfig config;
        std::optional<std::string> refusal;
    };
    std::vector<Listed> listed_;  // the whole list
    uint64_t listed_since_ = 0;
};

// Which servers of a list can be used. The agent's tool names are the
// server's name, "__" and the tool's, split at the first "__", and states and
// connections are kept by name: so only the first server of each name is
// usable, and only a name without "__". One entry per server: none when it
// is usable, else the text its status row shows.
std::vector<std::optional<std::string>> mcp_name_refusals(const std::vector<ServerConfig>& list);

// The names of tool descriptions whose "name" is a string, in order.
std::vector<std::string> tool_names(const json::Array& tools);

// The process-wide registry.
McpRegistry& mcp_registry();

}  // namespace varnel::core::mcp
