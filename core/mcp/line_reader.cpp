#include "core/mcp/line_reader.hpp"

#include "protocol/utf8.hpp"

namespace varnel::core::inline mcp {

StdoutLine read_stdout_line(std::string_view line) {
    StdoutLine out;
    if (!protocol::is_valid_utf8(line)) {
        out.kind = StdoutLine::Kind::Stop;
        return out;
    }
    try {
        // Node servers cut strings inside surrogate pairs and write the halves as escapes.
        out.message = json::parse(line, json::LoneSurrogates::Replace);
    } catch (const json::ParseError&) {
        return out;
    }
    const json::Value* id = out.message.get("id");
    // Only non-negative integers: 7.0, "7" and -7 name no request.
    if (!id || !id->is_uint() || out.message.get("method")) {
        out.message = json::Value();
        return out;
    }
    out.kind = StdoutLine::Kind::Answer;
    out.id = id->as_uint();
    return out;
}

std::optional<std::string_view> stderr_tail_line(std::string_view line, size_t max_chars) {
    if (!protocol::is_valid_utf8(line)) return std::nullopt;
    size_t end = 0;
    for (size_t chars = 0; end < line.size() && chars < max_chars; ++chars) protocol::decode_utf8(line, end);
    return line.substr(0, end);
}

}  // namespace varnel::core::mcp
