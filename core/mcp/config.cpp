/*
 * Turns MCP server entries from JSON into ServerConfig and back, and holds small helpers for
 * names, retry delays, the time and local addresses. An entry may be an object or an array in the
 * order name, command, url, env. A list is read entry by entry, and the first bad one throws, so
 * no partial list is returned. Writing gives the object form and leaves out what is absent or
 * empty, which the reader turns back into an equal config.
 */
#include "core/mcp/config.hpp"

#include <algorithm>

namespace varnel::core::inline mcp {

bool server_config_eq(const ServerConfig& a, const ServerConfig& b) {
    // std::map keeps its entries sorted, so equal sets compare equal in order.
    return a.name == b.name && a.command == b.command && a.url == b.url && a.env == b.env;
}

namespace {

constexpr std::string_view kExpecting = "struct ServerConfig";

std::string text_of(const json::Value& v) {
    if (!v.is_string()) throw json::invalid_type(json::found_text(v), "a string");
    return v.as_string();
}

// Null means the same as an absent member, while an empty string stays a present value.
std::optional<std::string> optional_text_of(const json::Value& v) {
    if (v.is_null()) return std::nullopt;
    return text_of(v);
}

std::map<std::string, std::string> env_of(const json::Value& v) {
    const json::Object* o = v.if_object();
    if (!o) throw json::invalid_type(json::found_text(v), "a map");
    std::map<std::string, std::string> env;
    for (const auto& m : *o) env.emplace(m.key, text_of(m.value));
    return env;
}

}  // namespace

ServerConfig server_config_from_value(const json::Value& v) {
    ServerConfig c;
    if (const json::Object* o = v.if_object()) {
        // Members in key order, as the reader meets them; a missing name is
        // noticed only after all of them.
        if (const json::Value* command = o->find("command")) c.command = optional_text_of(*command);
        if (const json::Value* env = o->find("env")) c.env = env_of(*env);
        // Looked up here but tested for absence only at the end: {"url":5} is reported for the
        // type of url, not for the missing name.
        const json::Value* name = o->find("name");
        if (name) c.name = text_of(*name);
        if (const json::Value* url = o->find("url")) c.url = optional_text_of(*url);
        if (!name) throw json::missing_field("name");
        return c;
    }
    // Only the name is required, so ["a"] is a full entry. The length is checked after the first
    // four elements are read, so a wrong type among them is reported before a fifth element is.
    if (const json::Array* a = v.if_array()) {
        if (a->empty()) throw json::invalid_length(0, std::string(kExpecting) + " with 4 elements");
        c.name = text_of((*a)[0]);
        if (a->size() > 1) c.command = optional_text_of((*a)[1]);
        if (a->size() > 2) c.url = optional_text_of((*a)[2]);
        if (a->size() > 3) c.env = env_of((*a)[3]);
        if (a->size() > 4) throw json::invalid_length(a->size(), "fewer elements in array");
        return c;
    }
    throw json::invalid_type(json::found_text(v), kExpecting);
}

std::vector<ServerConfig> server_configs_from_value(const json::Value& v) {
    const json::Array* a = v.if_array();
    if (!a) throw json::invalid_type(json::found_text(v), "a sequence");
    std::vector<ServerConfig> out;
    out.reserve(a->size());
    for (const auto& e : *a) out.push_back(server_config_from_value(e));
    return out;
}

json::Value server_config_to_value(const ServerConfig& c) {
    json::Object o;
    if (c.command) o.set("command", *c.command);
    if (!c.env.empty()) {
        json::Object env;
        for (const auto& [k, val] : c.env) env.set(k, val);
        o.set("env", std::move(env));
    }
    o.set("name", c.name);
    if (c.url) o.set("url", *c.url);
    return json::Value(std::move(o));
}

// Keeps at most 24 characters, counted after the others are dropped. The result can be empty, and
// different names can give the same one: "a b" and "ab" both become "ab".
std::string sanitize_mcp_name(std::string_view text) {
    std::string out;
    for (char ch : text) {
        // Bytes of multi-byte characters are all >= 0x80 and never kept.
        bool keep = (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') || (ch >= '0' && ch <= '9') || ch == '_' ||
                    ch == '-';
        if (!keep) continue;
        out += ch;
        if (out.size() == 24) break;
    }
    return out;
}

// Seconds to wait after `failures` failures in a row: 30 for 0 and 1, then 60, 120, 240 and 480,
// and 600 from the sixth on, where doubling would give 960.
uint64_t mcp_retry_delay(uint32_t failures) noexcept {
    // The exponent is capped before shifting, so the largest count cannot overflow.
    uint32_t k = failures == 0 ? 0 : std::min<uint32_t>(failures - 1, 10);
    return std::min<uint64_t>(uint64_t{30} << k, 600);
}

uint64_t unix_now_secs() noexcept {
    auto since = std::chrono::system_clock::now().time_since_epoch();
    // A clock set before 1970 gives 0; the cast to unsigned would otherwise turn the negative
    // count into a huge one.
    if (since.count() < 0) return 0;
    return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::seconds>(since).count());
}

bool is_local_mcp_url(std::string_view url) noexcept {
    for (std::string_view prefix : {"http://127.0.0.1", "http://localhost", "http://[::1]"}) {
        if (url.substr(0, prefix.size()) != prefix) continue;
        if (url.size() == prefix.size()) return true;
        char next = url[prefix.size()];
        return next == ':' || next == '/';
    }
    return false;
}

}  // namespace varnel::core::mcp
