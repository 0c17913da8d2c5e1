/*
 * Keeps the configured server list and the per-server states, and answers questions about both.
 * replace_configured sorts a new list into usable and refused servers; lookups by name or
 * configuration see only the usable ones, while mcp_status shows the whole list joined with the
 * states. begin_connecting is the gate that lets one caller at a time start a given configuration.
 * The list and the states have separate mutexes, and where both are needed the states' one is
 * taken first.
 */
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

// Each name is compared with all earlier ones, so the first holder of a name stays usable: for
// "a", "b__c", "a" the first entry is none and the other two carry a refusal.
std::vector<std::optional<std::string>> mcp_name_refusals(const std::vector<ServerConfig>& list) {
    std::vector<std::optional<std::string>> out(list.size());
    for (size_t i = 0; i < list.size(); ++i) {
        const std::string& name = list[i].name;
        if (name.find("__") != std::string::npos) {
            out[i] = "the name " + name + " holds \"__\", which would split its tools' names: rename the server";
            continue;
        }
        for (size_t k = 0; k < i; ++k) {
            if (list[k].name != name) continue;
            out[i] = "another MCP server is named " + name + " (names keep only letters, digits, \"_\" and \"-\"): "
                     "rename one of them";
            break;
        }
    }
    return out;
}

void McpRegistry::replace_configured(std::vector<ServerConfig> list) {
    auto refusals = mcp_name_refusals(list);
    std::vector<ServerConfig> usable;
    std::vector<Listed> listed;
    listed.reserve(list.size());
    for (size_t i = 0; i < list.size(); ++i) {
        // The copy must come before the next line, which moves the entry out of the list.
        if (!refusals[i]) usable.push_back(list[i]);
        listed.push_back(Listed{std::move(list[i]), std::move(refusals[i])});
    }
    // Everything is built before the lock, and the swaps leave the old lists in locals declared
    // before it, so they are freed only after the mutex is released. Readers see both lists change
    // together.
    std::lock_guard lk(configured_m_);
    configured_.swap(usable);
    listed_.swap(listed);
    listed_since_ = unix_now_secs();
}

// Compares the configuration, not just the name, so an edited server no longer counts as the one
// that was started.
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
        // Only an equal configuration blocks a second start; a changed one replaces the state even
        // while the old one is connecting.
        if (same && it->second.state == McpState::Connecting) return false;
        if (same) failures = it->second.failures;
    }
    // A fresh state drops the old tools, error and retry time. After 3 failures an equal
    // configuration goes on with 3, a changed one with 0.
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
    std::vector<Listed> listed;
    uint64_t listed_since = 0;
    {
        // Taken while the state lock is held, so the list and the states in the answer belong
        // together.
        std::lock_guard clk(configured_m_);
        listed = listed_;
        listed_since = listed_since_;
    }
    json::Array rows;
    rows.reserve(listed.size());
    for (const auto& [c, refusal] : listed) {
        json::Object row;
        row.set("name", c.name);
        json::Array names;
        auto it = states.find(c.name);
        // Tested before the state, because a refused duplicate shares its name with a usable
        // server and would otherwise show that server's state as its own.
        if (refusal) {
            row.set("error", *refusal);
            row.set("since", listed_since);
            row.set("state", std::string(state_text(McpState::Failed)));
        } else if (it == states.end()) {
            // Configured, but begin_connecting has not yet made a state for it.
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

// The registry is built on the first call; C++ lets only one thread initialise a local static, so
// concurrent first callers get the same object.
McpRegistry& mcp_registry() {
    // Never destroyed: at exit no code of the MCP client runs and no server is touched.
    static McpRegistry* registry = new McpRegistry();
    return *registry;
}

}  // namespace varnel::core::mcp
