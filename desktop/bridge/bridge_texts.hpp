#pragma once
// What the bridge reads from its clients' texts: the hello that opens a
// connection and the calls after it. Kept apart from the listener's
// coroutines so that any text can be driven through it.
//
// Threads: pure functions, any thread.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "protocol/json.hpp"

namespace varnel::desktop::bridge {

// The token of a hello, {"t":"hello","token":<text>}; none for any other
// text (not JSON, another "t", a token that is not a text).
std::optional<std::string> hello_token(std::string_view text);

// A client's call {"t":"invoke","id","cmd","args"} as the page receives it.
struct BridgeCall {
    json::Value id;  // as sent: the answer names it only when it is an integer
    // Hands the call to the page's bridge handler; the call travels as a JSON
    // string literal, so nothing in it can become script text.
    std::string script;
};
// None for a text that is not JSON or whose "t" is not "invoke".
std::optional<BridgeCall> read_bridge_call(uint64_t client, std::string_view text);

}  // namespace varnel::desktop::bridge
