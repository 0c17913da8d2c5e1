#pragma once
// One configured MCP server and the small rules around it: its JSON forms,
// its equality, the name sanitiser, the retry delay, the local-endpoint test,
// and the limits every part of the MCP client works under.
//
// Everything here is a plain value or a pure function: any thread may call it.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "protocol/json.hpp"

namespace varnel::core::inline mcp {

struct ServerConfig {
    std::string name;
    std::optional<std::string> command;  // the whole command line, run by /bin/sh -c
    std::optional<std::string> url;      // a server that already runs on the loopback address
    std::map<std::string, std::string> env;  // set on top of our own environment
};

// All four fields; the env maps compare as sets of entries.
bool server_config_eq(const ServerConfig& a, const ServerConfig& b);

// Reads one server from its object form {"name", "command"?, "url"?, "env"?}
// or its array form [name, command?, url?, env?]. Throws json::ParseError with
// the reader's text ("missing field `name`", "invalid type: …, expected …",
// "invalid length 0, expected struct ServerConfig with 4 elements").
ServerConfig server_config_from_value(const json::Value& v);
// A whole list; the first refused element refuses the list.
std::vector<ServerConfig> server_configs_from_value(const json::Value& v);
// {"command"?, "env"? (only when not empty), "name", "url"?}.
json::Value server_config_to_value(const ServerConfig& c);

// ASCII letters, digits, '_' and '-', at most 24 of them; everything else is
// dropped.
std::string sanitize_mcp_name(std::string_view text);

// Seconds to wait before starting a server again after `failures` failed
// starts: 30, 30, 60, 120, 240, 480, then 600 for every larger count.
uint64_t mcp_retry_delay(uint32_t failures) noexcept;

// Whole seconds since 1970; 0 when the clock stands before it.
uint64_t unix_now_secs() noexcept;

// "http://127.0.0.1", "http://localhost" or "http://[::1]", followed by the
// end, a ':' or a '/'. Byte-exact: no other scheme, no upper case.
bool is_local_mcp_url(std::string_view url) noexcept;

// The limits of the MCP client. The defaults are the product's; tests shrink
// them so that time-outs and cycles take milliseconds.
struct McpLimits {
    using ms = std::chrono::milliseconds;
    ms request{600'000};        // one request, from its start to its answer
    ms start{30'000};           // the answer to "initialize"; also bounds the initialized notification
    ms stderr_settle{200};      // after a failed "initialize": time for the last stderr lines to arrive
    ms cycle{10'000};           // the supervision loop's sleep between cycles
    ms connecting_wait{3'000};  // mcp/list waits this long at most for starts under way…
    ms connecting_step{100};    // …looking again after each step
    ms listing{2'000};          // one server's tools/list for mcp/list
    ms retry_unit{1'000};       // mcp_retry_delay's unit
    // A line from a server, or an HTTP body, is never held beyond this.
    size_t max_message = size_t{64} << 20;
};

}  // namespace varnel::core::mcp
