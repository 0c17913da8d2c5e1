// The reading of DevTools messages, apart from the connection's coroutines.
#include "core/browser/devtools.hpp"

namespace varnel::core::inline browser {

json::Value parse_devtools_text(std::string_view text) { return json::parse(text, json::LoneSurrogates::Replace); }

std::optional<uint64_t> devtools_reply_id(const json::Value& message) {
    const json::Value* id = message.get("id");
    if (!id || !id->is_uint()) return std::nullopt;
    return id->as_uint();
}

}  // namespace varnel::core::browser
