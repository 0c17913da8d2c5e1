// Reads arbitrary text as a DevTools message. A refusal is a ParseError; an
// accepted message writes JSON that reads back strictly as the same value,
// and the id it answers is exactly its non-negative integer "id".
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "core/browser/devtools.hpp"

using namespace varnel;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    json::Value message;
    try {
        message = core::parse_devtools_text(text);
    } catch (const json::ParseError&) {
        return 0;
    }
    if (!(json::parse(json::to_string(message)) == message)) std::abort();
    std::optional<uint64_t> id = core::devtools_reply_id(message);
    const json::Value* raw = message.get("id");
    bool answers = raw && raw->is_uint();
    if (id.has_value() != answers || (id && *id != raw->as_uint())) std::abort();
    return 0;
}
