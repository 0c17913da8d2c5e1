#pragma once
// One device tool call, as the router hands it to the device tools.
//
// Threads: a ToolCall is built by the router for one call and used by that
// call's coroutine alone; the consent gate it shares is held by that pointer
// for as long as the call runs.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "protocol/json.hpp"

namespace varnel::core::inline tools {

class ConsentGate;

// Access level of one tool call: 2 "full" (any path), 1 "read" (reads
// anywhere, writes only under the tool root), 0 (everything under the root).
enum class ToolAccess : uint8_t { Root = 0, Read = 1, Full = 2 };

// One device tool call as the router hands it to the device tools.
struct ToolCall {
    std::string name;
    json::Value arguments;
    ToolAccess access = ToolAccess::Root;
    std::optional<uint64_t> timeout;  // whole seconds
    std::filesystem::path root;       // the tool root
    std::shared_ptr<ConsentGate> consent;  // asked before commands and writes
};

// A tool's outcome is an awaitable json::Value; a failure is thrown as
// varnel::Error, whose outermost message becomes the answer's error text.

}  // namespace varnel::core::tools
