#pragma once
// Reading one HTTP/1.1 answer of a local MCP server, fed with the bytes as
// they arrive, apart from any socket: the status line, the header lines, a
// body in chunks, of an announced length or up to the end of the stream, and
// the JSON-RPC answer in it, either the whole JSON body or the first matching
// "data:" line of an event stream.
//
// The reading is deliberately lenient where MCP servers are sloppy ("+204",
// a chunk size "+1a", a size line that is not a number ends the body) and
// strict where leniency would change the answer (a bare line feed never ends
// the header block, "text/event-stream" is matched case-sensitively).
//
// Bounds: nothing is reserved from an announced length or chunk size, and no
// line and no body is held beyond `max_bytes`; past it the reading fails with
// "answer larger than {} bytes". An event stream is searched after every
// chunk or piece, but only its new lines, so the work stays linear however
// the server cuts its stream.
//
// Threads: one reader belongs to one exchange; it is not shared.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "protocol/json.hpp"

namespace varnel::protocol {

// The message of the first line "data:JSON" of an event stream whose JSON is
// an object with an "id" equal to `id` (a non-negative integer) and no
// "method". Lines end at a line feed, a carriage return before it dropped.
std::optional<json::Value> find_sse_answer(std::string_view body, uint64_t id);

class HttpAnswerReader {
public:
    // `url` names the server in failure texts; `id` is the awaited request's
    // id, none for a notification; `on_session` gets the value of every
    // Mcp-Session-Id header as soon as its line has been read.
    HttpAnswerReader(std::string url, std::optional<uint64_t> id, std::function<void(std::string)> on_session,
                     size_t max_bytes = size_t{64} << 20);

    // Takes the next bytes of the stream; an empty `bytes` is its end. True
    // once the answer is known (take it with `answer`); later bytes are not
    // looked at. Throws varnel::Error (json::ParseError for a JSON body that
    // does not read) when the answer is a failure.
    bool feed(std::string_view bytes);

    // The answer message, or null for a notification.
    json::Value& answer() noexcept { return answer_; }
    bool done() const noexcept { return stage_ == Stage::Done; }

    // The answer head as read so far.
    uint16_t status() const noexcept { return status_; }

private:
    enum class Stage : uint8_t { StatusLine, Headers, ChunkSize, ChunkData, Length, ToEnd, Done };

    bool step_line(std::string_view& bytes, bool at_end);  // false: need more bytes
    void on_line(std::string_view line, bool at_end);
    void on_header(std::string_view line);
    void end_of_head();
    void add_body(std::string_view data);
    bool search_new_lines();  // event streams only; true when the answer was found
    void finish_body();
    void check_size(size_t more) const;

    std::string url_;
    std::optional<uint64_t> id_;
    std::function<void(std::string)> on_session_;
    size_t max_;

    Stage stage_ = Stage::StatusLine;
    std::string line_;  // the line being gathered
    std::string status_line_;
    uint16_t status_ = 0;
    bool chunked_ = false;
    bool event_stream_ = false;
    std::optional<uint64_t> content_length_;

    std::string body_;
    uint64_t left_ = 0;      // bytes still wanted of a chunk (with its two closing bytes) or a length
    uint64_t chunk_ = 0;     // data bytes of the current chunk
    size_t searched_ = 0;    // start of the first line of the body not yet searched
    size_t lf_scan_ = 0;     // where the search for the next line feed goes on
    json::Value answer_;
};

}  // namespace varnel::protocol
