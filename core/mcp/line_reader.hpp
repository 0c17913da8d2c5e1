#pragma once
// The reading of an MCP server's output streams, one line at a time: the
// splitting of the byte stream into lines and what one line is to the
// stdout and stderr readers (core/mcp/connection.cpp). Kept free of the
// asynchronous reading itself so it can be driven with any bytes.
//
// Caps: no line is held beyond the reader's `max` bytes (the configured
// line limit, 64 MiB by default); a stderr line keeps at most its first
// `max_chars` characters.
//
// Threads: a LineSplitter belongs to one reader; the functions are pure.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

#include "protocol/json.hpp"

namespace varnel::core::inline mcp {

// Splits a byte stream into lines. A line ends at a line feed, which goes
// together with one carriage return right before it; no line is ever held
// beyond `max` bytes. Each chunk is searched once, so a long line costs
// linear time however it is cut.
class LineSplitter {
public:
    explicit LineSplitter(size_t max) : max_(max) {}

    // Hands every whole line in `data` to on_line; false when a line passed
    // the limit or on_line answered false.
    template <class F>
    bool feed(std::string_view data, F&& on_line) {
        size_t pos = 0;
        while (pos < data.size()) {
            const void* nl = std::memchr(data.data() + pos, '\n', data.size() - pos);
            if (!nl) {
                size_t rest = data.size() - pos;
                if (partial_.size() + rest > max_) return false;
                partial_.append(data.data() + pos, rest);
                return true;
            }
            size_t len = static_cast<const char*>(nl) - (data.data() + pos);
            std::string_view line = data.substr(pos, len);
            if (!partial_.empty()) {
                if (partial_.size() + len > max_) return false;
                partial_.append(line);
                line = partial_;
            } else if (len > max_) {
                return false;
            }
            if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
            bool go_on = on_line(line);
            partial_.clear();
            if (!go_on) return false;
            pos += len + 1;
        }
        return true;
    }

    // The text after the last line feed, when there is any, as a last line.
    template <class F>
    bool finish(F&& on_line) {
        if (partial_.empty()) return true;
        std::string_view line = partial_;
        return on_line(line);
    }

private:
    size_t max_;
    std::string partial_;
};

// One line of a server's standard output.
struct StdoutLine {
    enum class Kind {
        Stop,   // not UTF-8: nothing after it can be trusted
        Skip,   // not JSON, a request or notification of the server's, or no usable id
        Answer  // the answer to request `id`
    };
    Kind kind = Kind::Skip;
    uint64_t id = 0;
    json::Value message;  // the whole answer message
};
StdoutLine read_stdout_line(std::string_view line);

// The part of a stderr line the tail keeps (its first `max_chars`
// characters); none when the line is not UTF-8, which ends the reader.
std::optional<std::string_view> stderr_tail_line(std::string_view line, size_t max_chars);

}  // namespace varnel::core::mcp
