/*
 * Turns the bytes of one HTTP answer into the JSON value that answers a request id. `feed` drives
 * a state machine over `stage_`: the status line and headers come through `step_line` and
 * `on_line`, then `end_of_head` picks how the body is delimited (chunks, a length, or the end of
 * the stream). Body bytes gather in `body_`, and an empty feed marks the end of the stream. An
 * event stream is searched line by line and can finish early; any other body is parsed whole in
 * `finish_body`. Failures are thrown, so `answer_` is set only on the way to `Stage::Done`.
 */
#include "protocol/http_answer.hpp"

#include <cstring>

#include "protocol/ascii.hpp"
#include "protocol/error.hpp"
#include "protocol/hex.hpp"
#include "protocol/utf8.hpp"
#include "protocol/words.hpp"

namespace varnel::protocol {

namespace {

bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }

// Digits only, one optional leading '+', no overflow.
std::optional<uint64_t> decimal(std::string_view s) {
    // Only one sign is dropped: "+5" gives 5, while "++5" and a lone "+" are refused.
    if (!s.empty() && s[0] == '+') s.remove_prefix(1);
    if (s.empty()) return std::nullopt;
    uint64_t v = 0;
    for (char c : s) {
        if (!is_ascii_digit(c)) return std::nullopt;
        uint64_t d = static_cast<uint64_t>(c - '0');
        // Tests before multiplying, so v * 10 + d cannot wrap. With v = 1844674407370955161, a
        // final digit 5 gives exactly UINT64_MAX and passes; a 6 is refused.
        if (v > (UINT64_MAX - d) / 10) return std::nullopt;
        v = v * 10 + d;
    }
    return v;
}

std::optional<uint64_t> hexadecimal(std::string_view s) {
    if (!s.empty() && s[0] == '+') s.remove_prefix(1);
    if (s.empty()) return std::nullopt;
    uint64_t v = 0;
    for (char c : s) {
        int d = hex_digit_value(c);
        if (d < 0) return std::nullopt;
        // A set bit in the top four would be shifted out by the next digit. Sixteen significant
        // digits fit, a seventeenth is refused, and leading zeros cost nothing.
        if (v >> 60) return std::nullopt;
        v = v << 4 | static_cast<uint64_t>(d);
    }
    return v;
}

// One line of an event stream, without its line feed: the message when it is
// "data:" and the answer to `id`.
std::optional<json::Value> sse_line_answer(std::string_view line, uint64_t id) {
    if (line.size() < 5 || line.substr(0, 5) != "data:") return std::nullopt;
    line.remove_prefix(5);
    // Declared outside the `if` because `line` points into it until parsing is over.
    std::string owned;
    if (!is_valid_utf8(line)) {
        owned = lossy_utf8(line);
        line = owned;
    }
    json::Value v;
    try {
        v = json::parse(trim_unicode_space(line), json::LoneSurrogates::Replace);
    } catch (const json::ParseError&) {
        return std::nullopt;
    }
    const json::Value* got = v.get("id");
    // A request sent by the server may carry the same id number, so a message with a "method" is
    // not taken as the answer.
    if (!got || !got->is_uint() || got->as_uint() != id || v.get("method")) return std::nullopt;
    return v;
}

std::string_view without_cr(std::string_view line) {
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    return line;
}

}  // namespace

std::optional<json::Value> find_sse_answer(std::string_view body, uint64_t id) {
    size_t pos = 0;
    // `<=` lets an empty body, or one that ends in a line feed, make one last pass over an empty
    // line before the break.
    while (pos <= body.size()) {
        size_t lf = body.find('\n', pos);
        std::string_view line = lf == std::string_view::npos ? body.substr(pos) : without_cr(body.substr(pos, lf - pos));
        if (auto v = sse_line_answer(line, id)) return v;
        if (lf == std::string_view::npos) break;
        pos = lf + 1;
    }
    return std::nullopt;
}

HttpAnswerReader::HttpAnswerReader(std::string url, std::optional<uint64_t> id,
                                   std::function<void(std::string)> on_session, size_t max_bytes)
    : url_(std::move(url)), id_(id), on_session_(std::move(on_session)), max_(max_bytes) {}

// `more` is the whole size that would be reached, not the increase. Callers test it before they
// store or expect the bytes.
void HttpAnswerReader::check_size(size_t more) const {
    if (more > max_) throw Error(url_ + " sent more than " + std::to_string(max_) + " bytes in one answer");
}

// Returns true once the answer is complete and false when more bytes are needed. One piece may
// cross several stages, so the loop goes on until the piece is used up; bytes after the answer are
// ignored.
bool HttpAnswerReader::feed(std::string_view bytes) {
    const bool at_end = bytes.empty();
    while (stage_ != Stage::Done) {
        switch (stage_) {
            case Stage::StatusLine:
            case Stage::Headers:
            case Stage::ChunkSize:
                if (!step_line(bytes, at_end)) return false;
                break;
            case Stage::ChunkData:
            case Stage::Length: {
                // Both stages still owe bytes here, so an end of stream means the body was cut
                // short.
                if (at_end) throw Error("unexpected end of file");
                if (bytes.empty()) return false;
                size_t n = static_cast<size_t>(std::min<uint64_t>(left_, bytes.size()));
                // A chunk's two closing bytes are not data and not examined.
                uint64_t data_left = stage_ == Stage::ChunkData ? (left_ > 2 ? left_ - 2 : 0) : left_;
                // For a 5-byte chunk `left_` starts at 7. A 6-byte piece adds 5 bytes to the body
                // and skips one, leaving `left_` at 1; the next byte is skipped too and completes
                // the chunk.
                add_body(bytes.substr(0, static_cast<size_t>(std::min<uint64_t>(n, data_left))));
                bytes.remove_prefix(n);
                left_ -= n;
                if (left_ > 0) return false;
                if (stage_ == Stage::Length) {
                    // A successful search has already set `Stage::Done`, which must not be
                    // overwritten with `ChunkSize`.
                    finish_body();
                } else if (!(event_stream_ && search_new_lines())) {
                    stage_ = Stage::ChunkSize;
                }
                break;
            }
            case Stage::ToEnd:
                if (at_end) {
                    finish_body();
                    break;
                }
                if (bytes.empty()) return false;
                check_size(body_.size() + bytes.size());
                add_body(bytes);
                bytes = {};
                if (event_stream_) search_new_lines();
                if (stage_ != Stage::Done) return false;
                break;
            case Stage::Done:
                break;
        }
    }
    return true;
}

// Gathers one line; hands it on when its line feed (or the end of the
// stream) has come.
bool HttpAnswerReader::step_line(std::string_view& bytes, bool at_end) {
    if (at_end) {
        // `line_` is emptied before the line is handled, because a moved-from string has no
        // guaranteed content and the next line is appended to it. At the end of the stream the
        // line may be partial or empty.
        std::string line = std::move(line_);
        line_.clear();
        on_line(line, true);
        return true;
    }
    if (bytes.empty()) return false;
    const void* nl = std::memchr(bytes.data(), '\n', bytes.size());
    size_t take = nl ? static_cast<size_t>(static_cast<const char*>(nl) - bytes.data()) + 1 : bytes.size();
    // The limit applies to each line by itself, line feed included, so a line that never ends
    // cannot grow the buffer without bound.
    check_size(line_.size() + take);
    line_.append(bytes.substr(0, take));
    bytes.remove_prefix(take);
    if (!nl) return false;
    std::string line = std::move(line_);
    line_.clear();
    on_line(line, false);
    return true;
}

void HttpAnswerReader::on_line(std::string_view line, bool at_end) {
    // Checked on the gathered line rather than on each piece, since a piece may end in the middle
    // of a multi-byte character.
    size_t valid = 0;
    if (scan_utf8(reinterpret_cast<const uint8_t*>(line.data()), line.size(), valid) != Utf8Scan::Complete)
        throw Error("stream did not contain valid UTF-8 (a line of the answer is ill-formed at byte " +
                    std::to_string(valid) + ")");
    switch (stage_) {
        case Stage::StatusLine: {
            status_line_ = line;
            auto pieces = split_unicode_space(line);
            // "HTTP/1.1 200 OK" gives 200. A missing or unreadable code, or one too large for 16
            // bits, leaves `status_` as it was.
            if (pieces.size() >= 2)
                if (auto code = decimal(pieces[1]); code && *code <= 65535) status_ = static_cast<uint16_t>(*code);
            stage_ = Stage::Headers;
            if (at_end) end_of_head();
            return;
        }
        case Stage::Headers:
            // Only CR LF ends the block, or a read that gives nothing.
            if (line == "\r\n" || line.empty()) return end_of_head();
            on_header(line);
            if (at_end) end_of_head();
            return;
        case Stage::ChunkSize: {
            if (line.empty()) return finish_body();  // the stream ended
            std::string_view size = trim_unicode_space(line);
            // Drops chunk extensions: "1a;x=1" is read as 1a, 26 bytes, and `left_` becomes 28
            // with the closing CR LF.
            size = size.substr(0, size.find(';'));
            auto n = hexadecimal(size);
            // The zero chunk ends the body at once, without waiting for trailer lines or the
            // stream's end. A size that cannot be read ends it too.
            if (!n || *n == 0) return finish_body();
            check_size(body_.size() + *n);  // also keeps size + 2 from overflowing
            chunk_ = *n;
            left_ = *n + 2;
            stage_ = Stage::ChunkData;
            if (at_end) throw Error("unexpected end of file");
            return;
        }
        default:
            return;
    }
}

void HttpAnswerReader::on_header(std::string_view line) {
    size_t colon = line.find(':');
    if (colon == std::string_view::npos) return;
    std::string name = ascii_lower(trim_unicode_space(line.substr(0, colon)));
    std::string_view value = trim_unicode_space(line.substr(colon + 1));
    if (name == "content-type") {
        event_stream_ = value.find("text/event-stream") != std::string_view::npos;
    } else if (name == "content-length") {
        // An unreadable length counts as none, so the body then runs to the end of the stream
        // unless it is chunked.
        content_length_ = decimal(value);
    } else if (name == "transfer-encoding") {
        chunked_ = ascii_lower(value).find("chunked") != std::string::npos;
    } else if (name == "mcp-session-id") {
        // Called while the headers are being read, before the status is checked, so a session id
        // is reported even when the answer is then refused.
        if (on_session_) on_session_(std::string(value));
    }
}

void HttpAnswerReader::end_of_head() {
    // Without an id no answer is awaited: the result is a default value, and neither the status
    // nor the body is looked at.
    if (!id_) {
        answer_ = json::Value();
        stage_ = Stage::Done;
        return;
    }
    if (status_ < 200 || status_ > 299)
        throw Error(url_ + " answered " + std::string(trim_unicode_space(status_line_)));
    // Chunked framing takes precedence when a content length is given as well.
    if (chunked_) {
        stage_ = Stage::ChunkSize;
    } else if (content_length_) {
        check_size(*content_length_);
        left_ = *content_length_;
        stage_ = Stage::Length;
        // `feed` acts on this stage only when bytes arrive, so an empty body has to be finished
        // here.
        if (left_ == 0) finish_body();
    } else {
        stage_ = Stage::ToEnd;
    }
}

void HttpAnswerReader::add_body(std::string_view data) { body_.append(data); }

// `searched_` is the start of the first line not yet settled, and `lf_scan_` is where the hunt for
// a line feed resumes. Keeping both means a long line arriving in small pieces is not scanned
// again from its start for each piece.
bool HttpAnswerReader::search_new_lines() {
    for (;;) {
        const void* nl = std::memchr(body_.data() + lf_scan_, '\n', body_.size() - lf_scan_);
        if (!nl) break;
        size_t lf = static_cast<size_t>(static_cast<const char*>(nl) - body_.data());
        std::string_view line = without_cr(std::string_view(body_).substr(searched_, lf - searched_));
        // Moved on before the line is tried, so a complete line that does not match is not parsed
        // again.
        searched_ = lf_scan_ = lf + 1;
        if (auto v = sse_line_answer(line, *id_)) {
            answer_ = std::move(*v);
            stage_ = Stage::Done;
            return true;
        }
    }
    lf_scan_ = body_.size();
    // The last line may already hold the whole answer while the server keeps
    // its stream open. Only an object can match, so a line that does not end
    // in "}" is left until more comes.
    std::string_view rest = std::string_view(body_).substr(searched_);
    std::string_view trimmed = trim_unicode_space(rest);
    if (rest.size() >= 5 && rest.substr(0, 5) == "data:" && !trimmed.empty() && trimmed.back() == '}') {
        // A cut line such as `data: {"id":1,"result":{}` also ends in a brace but fails to parse.
        // `searched_` stays put, so the line is tried again when more has come.
        if (auto v = sse_line_answer(rest, *id_)) {
            answer_ = std::move(*v);
            stage_ = Stage::Done;
            return true;
        }
    }
    return false;
}

void HttpAnswerReader::finish_body() {
    if (event_stream_) {
        // One more search covers bodies delimited by a length, which are not searched while they
        // arrive, and a last line without a line feed.
        if (!search_new_lines()) throw Error(url_ + " sent no answer");
        return;
    }
    // Ill-formed UTF-8 in the body is replaced, whereas in a head line it is an error.
    std::string text = lossy_utf8(body_);
    answer_ = json::parse(trim_unicode_space(text), json::LoneSurrogates::Replace);
    stage_ = Stage::Done;
}

}  // namespace varnel::protocol
