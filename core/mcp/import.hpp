#pragma once
// Reading the MCP server lists that two other applications keep on this
// computer, so the window can offer them: the desktop application's
// `$XDG_CONFIG_HOME/Claude/claude_desktop_config.json` (XDG_CONFIG_HOME
// defaulting to `$HOME/.config`), then `$HOME/.claude.json`. Only reads;
// nothing is configured or started here.
//
// Command servers become one command line for /bin/sh -c, each word quoted so
// that the shell hands the program exactly the words of the file. Values of
// "env" are often secrets and are never logged.
//
// Threads: any; blocks only on the two file reads.
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "core/mcp/config.hpp"
#include "protocol/json.hpp"

namespace varnel::core::inline mcp {

// `text` as one word of a /bin/sh command line: unchanged when it is not
// empty and holds only ASCII letters, digits and - _ . / : = @ % + , (and,
// for the first word, no "=", which the shell would take for an assignment);
// otherwise in single quotes, each ' written as '\''.
std::string quote_command_arg(std::string_view text, bool first_word = false);

// The string values of an "env" object.
std::map<std::string, std::string> collect_env_strings(const json::Value& env);

struct ParsedMcpServers {
    std::vector<ServerConfig> servers;
    std::vector<std::string> skipped;
};
// The servers of one root's "mcpServers", in the byte order of their names:
// a string "command" (with the string elements of "args") makes a command
// server, else a local "url" whose "type" is not "sse" a URL server; any
// other entry is a skipped name.
ParsedMcpServers parse_mcp_servers(const json::Value& root);

// {"found": [paths read], "servers": [entries], "skipped": [names]} from the
// given files in order; a file that is missing or not strict JSON is passed
// over. The first entry met under a name wins.
json::Value import_mcp_from(const std::vector<std::filesystem::path>& files);

// The two files above, from this process's environment.
std::vector<std::filesystem::path> mcp_import_files();
json::Value import_mcp();

}  // namespace varnel::core::mcp
