// Splits arbitrary bytes into an MCP server's output lines, in pieces of a
// size the input chooses and whole: both must give the lines of a plain
// reference split, stop at the same line that passes the limit, and hand on
// no line feed. Each line then goes through the stdout and stderr readers.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "core/mcp/line_reader.hpp"
#include "protocol/utf8.hpp"

using namespace varnel;

namespace {

struct Split {
    std::vector<std::string> lines;
    bool ok = true;
    bool operator==(const Split&) const = default;
};

Split split(std::string_view bytes, size_t piece, size_t max) {
    core::LineSplitter s(max);
    Split out;
    auto keep = [&](std::string_view line) {
        out.lines.emplace_back(line);
        return true;
    };
    for (size_t at = 0; at < bytes.size() && out.ok; at += piece) out.ok = s.feed(bytes.substr(at, piece), keep);
    if (out.ok) out.ok = s.finish(keep);
    return out;
}

// Lines end at LF, each taking one CR before it; the last, unended one keeps
// its CR. A piece longer than `max` (its CR counted) stops the split.
Split reference(std::string_view bytes, size_t max) {
    Split out;
    size_t at = 0;
    while (at < bytes.size()) {
        size_t nl = bytes.find('\n', at);
        std::string_view raw = bytes.substr(at, nl == std::string_view::npos ? std::string_view::npos : nl - at);
        if (raw.size() > max) {
            out.ok = false;
            return out;
        }
        if (nl != std::string_view::npos && !raw.empty() && raw.back() == '\r') raw.remove_suffix(1);
        out.lines.emplace_back(raw);
        if (nl == std::string_view::npos) break;
        at = nl + 1;
    }
    return out;
}

void check_line(std::string_view line) {
    core::StdoutLine got = core::read_stdout_line(line);
    bool utf8 = protocol::is_valid_utf8(line);
    if ((got.kind == core::StdoutLine::Kind::Stop) == utf8) std::abort();
    if (got.kind == core::StdoutLine::Kind::Answer) {
        const json::Value* id = got.message.get("id");
        if (!id || !id->is_uint() || id->as_uint() != got.id || got.message.get("method")) std::abort();
    }
    constexpr size_t kChars = 5;
    auto kept = core::stderr_tail_line(line, kChars);
    if (kept.has_value() != utf8) std::abort();
    if (!kept) return;
    if (kept->data() != line.data() || kept->size() > line.size() || !protocol::is_valid_utf8(*kept)) std::abort();
    size_t chars = 0;
    for (size_t i = 0; i < kept->size(); ++chars) protocol::decode_utf8(*kept, i);
    if (chars > kChars || (chars < kChars && kept->size() != line.size())) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    size_t piece = data[0] % 32 + 1;
    // Small limits reach the refusals; the large one lets whole messages through.
    size_t max = data[1] < 128 ? data[1] % 48 + 1 : size_t(1) << 20;
    std::string_view bytes(reinterpret_cast<const char*>(data) + 2, size - 2);
    Split expected = reference(bytes, max);
    if (split(bytes, piece, max) != expected || split(bytes, bytes.size() + 1, max) != expected) std::abort();
    for (const auto& line : expected.lines) check_line(line);
    return 0;
}
