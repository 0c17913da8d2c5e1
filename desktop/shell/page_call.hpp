#pragma once
// What the window reads from its page's messages and writes back as answers,
// apart from WebKit so that any text can be driven through it.
//
// Threads: pure functions, any thread.
#include <cstdint>
#include <string>
#include <string_view>

#include "desktop/commands/dispatch.hpp"
#include "protocol/json.hpp"

namespace varnel::desktop::shell {

struct PageCall {
    enum class Kind {
        Ignored,  // not JSON, another document's nonce, or no non-negative integer "id"
        BadName,  // answered "the command name is not a string"
        TooDeep,  // nested past the JSON reader's limit: answered with `error`
        Call
    };
    Kind kind = Kind::Ignored;
    uint64_t id = 0;
    std::string cmd;
    json::Value args;  // an empty object when the message has none
    std::string error;  // TooDeep: the reader's refusal
};

// One message {"n","id","cmd","args"} the page posted, for the document
// whose nonce is `nonce` (never empty). The page's JSON may carry lone
// surrogates; they read as U+FFFD. A message nested too deeply to be read is
// still answered when its own "n" and "id" can be read beside the deep
// value, so that the page's call does not wait for ever.
PageCall read_page_call(std::string_view text, std::string_view nonce);

// The answer's JSON: {"id","ok":true,"value"} or {"id","ok":false,"error"}.
std::string page_answer_json(uint64_t id, const CommandOutcome& outcome);

}  // namespace varnel::desktop::shell
