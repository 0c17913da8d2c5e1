#include "core/mcp/registry.hpp"

namespace varnel::core::inline mcp {

std::string_view state_text(McpState s) noexcept {
    switch (s) {
        case McpState::Connecting: return "connecting";
        case McpState::Ready: return "ready";
        case McpState::Failed: return "failed";
    }
    return "failed";
}

std::vector<ServerConfig> McpRegistry::configured_servers() const {
    std::lock_guard lk(configured_m_);
    return configured_;
}

void McpRegistry::replace_configured(std::vector<ServerConfig> list) {
    std::lock_guard lk(configured_m_);
    configured_.swap(list);
}

bool McpRegistry::is_still_configured(const ServerConfig& c) const {
    std::lock_guard lk(configured_m_);
    for (const auto& e : configured_)
        if (server_config_eq(e, c)) return true;
    return false;
}

std::optional<ServerConfig> McpRegistry::find_server_config(std::string_view name) const {
    std::lock_guard lk(configured_m_);
    for (const auto& e : configured_)
        if (e.name == name) return e;
    return std::nullopt;
}

bool McpRegistry::begin_connecting(const ServerConfig& c) {
    std::lock_guard lk(states_m);
    uint32_t failures = 0;
    if (auto it = states.find(c.name); it != states.end()) {
        bool same = server_config_eq(it->second.config, c);
        if (same && it->second.state == McpState::Connecting) return false;
        if (same) failures = it->second.failures;
    }
    McpServerState s;
    s.config = c;
    s.state = McpState::Connecting;
    s.since = unix_now_secs();
    s.failures = failures;
    states[c.name] = std::move(s);
    return true;
}

std::vector<std::string> tool_names(const json::Array& tools) {
    std::vector<std::string> names;
    for (const auto& t : tools)
        if (const json::Value* n = t.get("name"); n && n->is_string()) names.push_back(n->as_string());
    return names;
}

json::Value McpRegistry::mcp_status() {
    std::lock_guard lk(states_m);
    auto configured = configured_servers();
    json::Array rows;
    rows.reserve(configured.size());
    for (const auto& c : configured) {
        json::Object row;
        row.set("name", c.name);
        json::Array names;
        auto it = states.find(c.name);
        if (it == states.end()) {
            row.set("state", "connecting");
        } else {
            const McpServerState& s = it->second;
            row.set("error", s.error ? json::Value(*s.error) : json::Value());
            row.set("since", s.since);
            row.set("state", std::string(state_text(s.state)));
            for (auto& n : tool_names(s.tools)) names.emplace_back(std::move(n));
        }
        row.set("tools", std::move(names));
        rows.emplace_back(std::move(row));
    }
    return json::Value(std::move(rows));
}

McpRegistry& mcp_registry() {
    // Never destroyed: at exit no code of the MCP client runs and no server is touched.
    static McpRegistry* registry = new McpRegistry();
    return *registry;
}

}  // namespace varnel::core::mcp
