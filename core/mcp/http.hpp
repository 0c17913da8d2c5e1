#pragma once
// The pieces of a local MCP server's URL that one HTTP exchange uses. Pure;
// any thread.
#include <string>
#include <string_view>

namespace varnel::core::inline mcp {

struct McpUrlParts {
    std::string host;     // as written, port included: the Host header's value
    std::string path;     // the request target, always beginning with "/"
    std::string address;  // host with a port (80 when none is written), for connecting
};

// "http://" is dropped when the URL begins with it (exactly, lower case); the
// host runs to the first "/", query and fragment stay in the path.
McpUrlParts split_mcp_url(std::string_view url);

}  // namespace varnel::core::mcp
