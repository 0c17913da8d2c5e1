/*
 * Collects MCP server entries from JSON configuration files into one answer of found paths,
 * importable servers and skipped names. import_mcp takes the file list from the environment and
 * hands it to import_mcp_from, which reads each file, runs parse_mcp_servers on its roots and
 * merges the results by name. A command entry passes through quote_command_arg word by word to
 * become one shell line. Nothing is kept between calls, so each call reads the files anew.
 */
#include "core/mcp/import.hpp"

#include <cstdlib>

#include "core/platform/files.hpp"
#include "protocol/error.hpp"
#include "protocol/utf8.hpp"

namespace varnel::core::inline mcp {

namespace fs = std::filesystem;

// One character outside the plain set puts the whole word in single quotes, where the shell
// expands nothing. A single quote cannot stand inside them, so it closes the quotes, adds an
// escaped quote and opens them again: it's becomes 'it'\''s'. Empty text becomes '', since it
// would otherwise vanish as a word.
std::string quote_command_arg(std::string_view text, bool first_word) {
    auto safe = [&](char c) {
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
        if (c == '=') return !first_word;
        return std::string_view("-_./:@%+,").find(c) != std::string_view::npos;
    };
    bool plain = !text.empty();
    for (char c : text) plain = plain && safe(c);
    if (plain) return std::string(text);
    std::string out = "'";
    for (char c : text) {
        if (c == '\'') out += "'\\''";
        else out += c;
    }
    out += '\'';
    return out;
}

std::map<std::string, std::string> collect_env_strings(const json::Value& env) {
    std::map<std::string, std::string> out;
    if (const json::Object* o = env.if_object())
        for (const auto& m : *o)
            if (m.value.is_string()) out.emplace(m.key, m.value.as_string());
    return out;
}

ParsedMcpServers parse_mcp_servers(const json::Value& root) {
    ParsedMcpServers out;
    const json::Value* servers = root.get("mcpServers");
    const json::Object* entries = servers ? servers->if_object() : nullptr;
    // Without an "mcpServers" object the root simply has no servers; that is not an error and
    // skips no name.
    if (!entries) return out;
    for (const auto& [name, entry] : *entries) {
        const json::Value* env = entry.get("env");
        const json::Value* command = entry.get("command");
        const json::Value* url = entry.get("url");
        const json::Value* type = entry.get("type");
        ServerConfig c;
        c.name = name;
        if (env) c.env = collect_env_strings(*env);
        // A string command wins over a url in the same entry. With command "npx" and args "-y" and
        // "my dir" the line is: npx -y 'my dir'.
        if (command && command->is_string()) {
            std::string line = quote_command_arg(command->as_string(), true);
            if (const json::Value* args = entry.get("args"); args && args->is_array())
                for (const auto& a : args->as_array())
                    if (a.is_string()) line += " " + quote_command_arg(a.as_string());
            c.command = std::move(line);
        } else if (url && url->is_string() && is_local_mcp_url(url->as_string()) &&
                   !(type && type->is_string() && type->as_string() == "sse")) {
            // An absent or non-string "type" gets here too; only the exact string "sse" rules out
            // a local url.
            c.url = url->as_string();
        } else {
            out.skipped.push_back(name);
            continue;
        }
        out.servers.push_back(std::move(c));
    }
    return out;
}

namespace {

// The file as strict JSON, or none when it cannot be read or is not.
std::optional<json::Value> read_json_file(const fs::path& path) {
    std::string text;
    try {
        text = *read_regular_file(path);
    } catch (const Error&) {
        return std::nullopt;  // missing, unreadable or not a regular file
    }
    if (!protocol::is_valid_utf8(text)) return std::nullopt;
    try {
        return json::parse(text);
    } catch (const json::ParseError&) {
        return std::nullopt;
    }
}

}  // namespace

json::Value import_mcp_from(const std::vector<fs::path>& files) {
    json::Array found, servers, skipped;
    std::vector<std::string> server_names, skipped_names;
    auto seen = [](const std::vector<std::string>& names, const std::string& n) {
        for (const auto& e : names)
            if (e == n) return true;
        return false;
    };
    for (const auto& path : files) {
        auto doc = read_json_file(path);
        if (!doc) continue;
        found.emplace_back(path.string());
        // The document itself comes first, then each value under "projects", so a top-level server
        // beats a project's server of the same name. The pointers lead into doc, which must stay
        // alive and unchanged until the loop below ends.
        std::vector<const json::Value*> roots{&*doc};
        if (const json::Value* projects = doc->get("projects"))
            if (const json::Object* p = projects->if_object())
                for (const auto& m : *p) roots.push_back(&m.value);
        for (const json::Value* root : roots) {
            auto parsed = parse_mcp_servers(*root);
            for (auto& s : parsed.servers) {
                if (seen(server_names, s.name)) continue;
                server_names.push_back(s.name);
                servers.push_back(server_config_to_value(s));
            }
            // Skipped names are deduplicated apart from the servers, so a name can stand in both
            // lists when one root has a usable entry for it and another has not.
            for (auto& n : parsed.skipped) {
                if (seen(skipped_names, n)) continue;
                skipped_names.push_back(n);
                skipped.emplace_back(n);
            }
        }
    }
    json::Object answer;
    answer.set("found", std::move(found));
    answer.set("servers", std::move(servers));
    answer.set("skipped", std::move(skipped));
    return json::Value(std::move(answer));
}

std::vector<fs::path> mcp_import_files() {
    auto var = [](const char* name) {
        const char* v = std::getenv(name);
        return std::string(v ? v : "");
    };
    std::string home = var("HOME");
    std::string config = var("XDG_CONFIG_HOME");
    // An empty XDG_CONFIG_HOME counts as unset: with HOME=/home/u the directory is then
    // /home/u/.config.
    fs::path config_dir = config.empty() ? fs::path(home) / ".config" : fs::path(config);
    return {config_dir / "Claude" / "claude_desktop_config.json", fs::path(home) / ".claude.json"};
}

json::Value import_mcp() { return import_mcp_from(mcp_import_files()); }

}  // namespace varnel::core::mcp
