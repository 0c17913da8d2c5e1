// Reading a local MCP server's HTTP answer from bytes: every case is fed
// whole, a byte at a time and in pieces of seven, which must all agree.
#include "protocol/http_answer.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "protocol/error.hpp"

using namespace varnel;
using namespace varnel::protocol;

namespace {

const std::string kUrl = "http://127.0.0.1:9/mcp";

struct Outcome {
    std::string text;  // the answer as JSON text, or "error: …", or "open" when it is still waiting
    std::vector<std::string> sessions;
    bool operator==(const Outcome&) const = default;
};

// Feeds `bytes` in pieces of `piece` bytes (0: whole), then the end of the
// stream unless `keep_open`.
Outcome read_answer(const std::string& bytes, std::optional<uint64_t> id, size_t piece, bool keep_open = false,
                    size_t max = size_t{64} << 20) {
    Outcome o;
    HttpAnswerReader r(kUrl, id, [&](std::string s) { o.sessions.push_back(std::move(s)); }, max);
    try {
        bool done = false;
        size_t step = piece ? piece : std::max<size_t>(bytes.size(), 1);
        for (size_t at = 0; at < bytes.size() && !done; at += step)
            done = r.feed(std::string_view(bytes).substr(at, step));
        if (!done && !keep_open) done = r.feed({});
        o.text = done ? json::to_string(r.answer()) : "open";
    } catch (const Error& e) {
        o.text = std::string("error: ") + e.what();
    }
    return o;
}

// The same outcome whichever way the bytes are cut.
Outcome read_all_ways(const std::string& bytes, std::optional<uint64_t> id = 1, bool keep_open = false) {
    Outcome whole = read_answer(bytes, id, 0, keep_open);
    EXPECT_EQ(read_answer(bytes, id, 1, keep_open), whole) << bytes;
    EXPECT_EQ(read_answer(bytes, id, 7, keep_open), whole) << bytes;
    return whole;
}

std::string json_answer(const std::string& status_line, const std::string& body = R"({"id":1,"result":{}})") {
    return status_line + "\r\nContent-Type: application/json\r\n\r\n" + body;
}

std::string chunked(const std::vector<std::string>& chunks, const std::string& type = "application/json") {
    std::string s = "HTTP/1.1 200 OK\r\nContent-Type: " + type + "\r\nTransfer-Encoding: chunked\r\n\r\n";
    for (const auto& c : chunks) {
        char size[32];
        std::snprintf(size, sizeof size, "%zx\r\n", c.size());
        s += size + c + "\r\n";
    }
    return s + "0\r\n\r\n";
}

}  // namespace

TEST(HttpAnswer, StatusLines) {
    struct Case {
        const char* line;
        const char* outcome;
    } cases[] = {
        {"HTTP/1.1 200 OK", R"({"id":1,"result":{}})"},
        {"HTTP/1.0 200 OK", R"({"id":1,"result":{}})"},
        {"HTTP/1.1 +204", R"({"id":1,"result":{}})"},
        {"  HTTP/1.1   299 x", R"({"id":1,"result":{}})"},
        {"HTTP/1.1 300 Multiple Choices", "error: http://127.0.0.1:9/mcp answered HTTP/1.1 300 Multiple Choices"},
        {"HTTP/1.1 100 Continue", "error: http://127.0.0.1:9/mcp answered HTTP/1.1 100 Continue"},
        {"HTTP/1.1 404 Not Found", "error: http://127.0.0.1:9/mcp answered HTTP/1.1 404 Not Found"},
        {"HTTP/1.1 OK", "error: http://127.0.0.1:9/mcp answered HTTP/1.1 OK"},
        {"HTTP/1.1 70000 x", "error: http://127.0.0.1:9/mcp answered HTTP/1.1 70000 x"},
        {"200 OK", "error: http://127.0.0.1:9/mcp answered 200 OK"},
    };
    for (const auto& c : cases) EXPECT_EQ(read_all_ways(json_answer(c.line)).text, c.outcome) << c.line;
    // Nothing at all: an empty status line.
    EXPECT_EQ(read_all_ways("").text, "error: http://127.0.0.1:9/mcp answered ");
}

TEST(HttpAnswer, HeadersAndFraming) {
    const std::string ok = R"({"id":1,"result":{}})";
    const std::string sse = "data: " + ok + "\n\n";
    struct Case {
        std::string bytes;
        std::string outcome;
    } cases[] = {
        // Event streams: the type is matched case-sensitively, the name is not.
        {"HTTP/1.1 200 OK\r\nCONTENT-TYPE: text/event-stream; charset=utf-8\r\n\r\n" + sse, ok},
        {"HTTP/1.1 200 OK\r\nContent-Type: Text/Event-Stream\r\n\r\n" + sse,
         "error: expected value at line 1 column 1"},
        // The last Content-Type decides.
        {"HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\nContent-Type: application/json\r\n\r\n" + ok, ok},
        // Chunked after lowering, before a length; not decompressed.
        {"HTTP/1.1 200 OK\r\nTransfer-Encoding: gzip, CHUNKED\r\nContent-Length: 3\r\n\r\n14\r\n" + ok + "\r\n0\r\n\r\n", ok},
        // Lengths: "+12" counts, "12 bytes" does not (read to the end).
        {"HTTP/1.1 200 OK\r\nContent-Length: +20\r\n\r\n" + ok + "tail", ok},
        {"HTTP/1.1 200 OK\r\nContent-Length: 20 bytes\r\n\r\n" + ok, ok},
        {"HTTP/1.1 200 OK\r\n Content-Length : 5 \r\n\r\n[1,2]xyz", "[1,2]"},
        {"HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n", "error: EOF while parsing a value at line 1 column 0"},
        {"HTTP/1.1 204 No Content\r\n\r\n", "error: EOF while parsing a value at line 1 column 0"},
        {"HTTP/1.1 200 OK\r\nContent-Length: 30\r\n\r\n" + ok, "error: unexpected end of file"},
        // A header line without a colon is skipped.
        {"HTTP/1.1 200 OK\r\nno colon here\r\n\r\n" + ok, ok},
        // A bare LF never ends the head: the body is read as headers.
        {"HTTP/1.1 200 OK\nContent-Length: 20\n\n" + ok, "error: unexpected end of file"},
        {"HTTP/1.1 200 OK\nContent-Type: application/json\n\n" + ok,
         "error: EOF while parsing a value at line 1 column 0"},
        {"HTTP/1.1 200 OK\nContent-Type: text/event-stream\n\n" + sse, "error: http://127.0.0.1:9/mcp sent no answer"},
        // Chunk sizes: upper case, extensions, "+"; "1a ;x" and non-numbers end the body.
        {chunked({ok}), ok},
        {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n+14;name=value\r\n" + ok + "xx", ok},
        {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n14 ;x\r\n" + ok + "\r\n",
         "error: EOF while parsing a value at line 1 column 0"},
        {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n2\r\n[1\r\nzz\r\n1\r\n]\r\n0\r\n\r\n",
         "error: EOF while parsing a list at line 1 column 2"},
        {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n1A\r\n" + ok + "      \r\n0\r\n", ok},
        {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n14\r\n" + ok.substr(0, 10), "error: unexpected end of file"},
        // A JSON body: invalid UTF-8 inside a string reads as U+FFFD; a second value is refused.
        {"HTTP/1.1 200 OK\r\n\r\n{\"id\":1,\"result\":\"a\xff\xe2\x82z\"}", "{\"id\":1,\"result\":\"a\xEF\xBF\xBD\xEF\xBF\xBDz\"}"},
        {"HTTP/1.1 200 OK\r\n\r\n" + ok + " {}", "error: trailing characters at line 1 column 22"},
        // A head line that is not UTF-8.
        {"HTTP/1.1 200 OK\r\nX: \xff\r\n\r\n" + ok,
         "error: stream did not contain valid UTF-8 (a line of the answer is ill-formed at byte 3)"},
    };
    for (const auto& c : cases) EXPECT_EQ(read_all_ways(c.bytes).text, c.outcome) << c.bytes;
}

TEST(HttpAnswer, EventStreams) {
    const std::string head = "HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\n\r\n";
    struct Case {
        std::string body;
        std::string outcome;
    } cases[] = {
        // The server's own request with our id, a notification, then the answer.
        {"event: message\ndata: {\"id\":1,\"method\":\"ping\"}\n\ndata: {\"method\":\"notifications/x\"}\n\n"
         "data:{\"id\":1,\"result\":{\"a\":1}}\r\n\r\n",
         R"({"id":1,"result":{"a":1}})"},
        // Ids as text, 1.0 or another number, "method": null, and JSON over two data lines: no answer.
        {"data: {\"id\":\"1\",\"result\":1}\ndata: {\"id\":1.0,\"result\":1}\ndata: {\"id\":2,\"result\":1}\n"
         "data: {\"id\":1,\"method\":null,\"result\":1}\ndata: {\"id\":1,\n data: \"result\":1}\n"
         " data: {\"id\":1,\"result\":1}\nDATA: {\"id\":1,\"result\":1}\n",
         "error: http://127.0.0.1:9/mcp sent no answer"},
        // An error answer is an answer; blanks after "data:" do not matter.
        {"data:    {\"error\":{\"message\":\"no\"},\"id\":1}   \n", R"({"error":{"message":"no"},"id":1})"},
        // The last line without a line feed counts.
        {"data: {\"id\":1,\"result\":2}", R"({"id":1,"result":2})"},
        // A lone surrogate from a node server reads as U+FFFD.
        {"data: {\"id\":1,\"result\":\"cut \\ud83d\"}\n", "{\"id\":1,\"result\":\"cut \xEF\xBF\xBD\"}"},
    };
    for (const auto& c : cases) EXPECT_EQ(read_all_ways(head + c.body).text, c.outcome) << c.body;
    EXPECT_EQ(read_all_ways(chunked({"data: {\"id\":1,", "\"result\":3}\n\n"}, "text/event-stream")).text,
              R"({"id":1,"result":3})");

    // The server keeps the stream open after the answer: the exchange ends
    // with the bytes that complete it, without or with chunks.
    EXPECT_EQ(read_all_ways(head + "data: {\"id\":1,\"result\":4}", 1, true).text, R"({"id":1,"result":4})");
    std::string open_chunks = chunked({"data: {\"id\":1,\"result\":5}\n"}, "text/event-stream");
    open_chunks.resize(open_chunks.size() - 5);  // no last chunk
    EXPECT_EQ(read_all_ways(open_chunks, 1, true).text, R"({"id":1,"result":5})");
    EXPECT_EQ(read_all_ways(head + "data: {\"id\":1,\"result\"", 1, true).text, "open");

    // find_sse_answer on its own.
    EXPECT_FALSE(find_sse_answer("data: {\"id\":7}\n", 8));
    EXPECT_EQ(json::to_string(*find_sse_answer("x\r\ndata: {\"id\":7}\r\n", 7)), R"({"id":7})");
}

TEST(HttpAnswer, SessionIdsAndNotifications) {
    // Every value is stored as it comes, empty ones too, whatever the status.
    auto o = read_all_ways("HTTP/1.1 404 Not Found\r\nmcp-session-id: a\r\nMcp-Session-Id:  \r\nMCP-SESSION-ID: b c \r\n\r\n");
    EXPECT_EQ(o.text, "error: http://127.0.0.1:9/mcp answered HTTP/1.1 404 Not Found");
    EXPECT_EQ(o.sessions, (std::vector<std::string>{"a", "", "b c"}));
    // A notification ends with the head: null whatever the status, no body read.
    for (const char* bytes : {"HTTP/1.1 202 Accepted\r\nMcp-Session-Id: s\r\nContent-Length: 3\r\n\r\nabc",
                              "HTTP/1.1 500 Internal Server Error\r\n\r\n{", "HTTP/1.1 400 Bad\r\n\r\n", ""}) {
        auto n = read_all_ways(bytes, std::nullopt);
        EXPECT_EQ(n.text, "null") << bytes;
    }
    EXPECT_EQ(read_all_ways("HTTP/1.1 202 Accepted\r\nMcp-Session-Id: s\r\n\r\n", std::nullopt).sessions,
              std::vector<std::string>{"s"});
    // The head may stay open for a notification that has had its blank line.
    EXPECT_EQ(read_all_ways("HTTP/1.1 202 Accepted\r\n\r\n", std::nullopt, true).text, "null");
}

TEST(HttpAnswer, NothingIsHeldBeyondTheLimit) {
    const std::string msg = "error: http://127.0.0.1:9/mcp sent more than 1000 bytes in one answer";
    // Announced sizes are refused before anything is read or reserved.
    EXPECT_EQ(read_answer("HTTP/1.1 200 OK\r\nContent-Length: 1152921504606846976\r\n\r\n", 1, 0, true, 1000).text, msg);
    EXPECT_EQ(read_answer("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n1000000000000000\r\n", 1, 0, true, 1000).text, msg);
    EXPECT_EQ(read_answer("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nffffffffffffffff\r\n", 1, 0, true, 1000).text, msg);
    // Bodies, chunks together and lines too.
    EXPECT_EQ(read_answer("HTTP/1.1 200 OK\r\n\r\n" + std::string(1001, ' '), 1, 100, true, 1000).text, msg);
    EXPECT_EQ(read_answer(chunked({std::string(600, ' '), std::string(600, ' ')}), 1, 100, true, 1000).text, msg);
    EXPECT_EQ(read_answer("HTTP/1.1 200 OK\r\nX: " + std::string(1000, 'x'), 1, 100, true, 1000).text, msg);
    // A large event stream in small chunks is read in linear time.
    std::vector<std::string> pieces;
    for (int i = 0; i < 40000; ++i) pieces.push_back("data: {\"id\":2,\"result\":\"" + std::string(60, 'x') + "\"}\n\n");
    pieces.push_back("data: {\"id\":1,\"result\":\"last\"}\n\n");
    EXPECT_EQ(read_answer(chunked(pieces, "text/event-stream"), 1, 4096).text, R"({"id":1,"result":"last"})");
}
