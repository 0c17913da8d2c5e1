#include "core/mcp/connection.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/write.hpp>
#include <array>
#include <cstring>
#include <string_view>

#include "core/mcp/deadline.hpp"
#include "core/mcp/line_reader.hpp"
#include "protocol/error.hpp"
#include "protocol/utf8.hpp"

namespace varnel::core::inline mcp {

namespace asio = boost::asio;
using mcp_detail::before;
using mcp_detail::Clock;

// ---------------------------------------------------------------- transport

StdioTransport::StdioTransport(ChildProcess c) : child(std::move(c)), in(child.in()) {}

StdioTransport::~StdioTransport() {
    child.close_in();
    bool reaped = false;
    try {
        reaped = child.poll_exit().has_value();
    } catch (const std::exception&) {
    }
    // Something of the group may live on while the shell runs or while an
    // output pipe is still open at its far end.
    if (!reaped || !ends->out.load() || !ends->err.load()) child.kill_group(SIGKILL);
    child.settle();
}

std::vector<std::string> StderrTail::copy() {
    std::lock_guard lk(m);
    return {lines.begin(), lines.end()};
}

// ---------------------------------------------------------------- readers

namespace {

// Reads `pipe` line by line until its end, a failed read or a refused line;
// true when the stream reached its end.
template <class F>
asio::awaitable<bool> read_lines(ChildProcess::Pipe& pipe, size_t max_line, F on_line) {
    LineSplitter lines(max_line);
    std::array<char, 8192> buf;
    for (;;) {
        auto [ec, n] = co_await pipe.async_read_some(asio::buffer(buf), asio::as_tuple(asio::use_awaitable));
        if (n > 0 && !lines.feed(std::string_view(buf.data(), n), on_line)) co_return false;
        if (ec == asio::error::eof) {
            lines.finish(on_line);
            co_return true;
        }
        if (ec) co_return false;
    }
}

}  // namespace

asio::awaitable<void> read_mcp_stdout(ChildProcess::Pipe out, std::shared_ptr<McpPendingReplies> pending,
                                      std::shared_ptr<OutputEnds> ends, size_t max_line) {
    auto on_line = [&pending](std::string_view line) {
        StdoutLine got = read_stdout_line(line);
        if (got.kind == StdoutLine::Kind::Stop) return false;
        if (got.kind == StdoutLine::Kind::Skip) return true;
        std::lock_guard lk(pending->m);
        auto it = pending->slots.find(got.id);
        if (it == pending->slots.end()) return true;
        auto slot = std::move(it->second);
        pending->slots.erase(it);
        slot->try_send(boost::system::error_code{}, std::move(got.message));
        return true;
    };
    bool at_end = co_await read_lines(out, max_line, on_line);
    if (at_end) ends->out = true;
    std::lock_guard lk(pending->m);
    pending->ended = true;
    for (auto& [id, slot] : pending->slots) slot->close();
    pending->slots.clear();
}

asio::awaitable<void> read_mcp_stderr(ChildProcess::Pipe err, std::shared_ptr<StderrTail> tail,
                                      std::shared_ptr<OutputEnds> ends, size_t max_line) {
    auto on_line = [&tail](std::string_view line) {
        std::optional<std::string_view> kept = stderr_tail_line(line, StderrTail::kChars);
        if (!kept) return false;
        std::lock_guard lk(tail->m);
        tail->lines.emplace_back(*kept);
        if (tail->lines.size() > StderrTail::kLines) tail->lines.pop_front();
        return true;
    };
    if (co_await read_lines(err, max_line, on_line)) ends->err = true;
}

// ---------------------------------------------------------------- requests

namespace {

Error stopped(const McpConnection& c) { return Error(c.config.name + " stopped"); }
Error late(const McpConnection& c, const std::string& method) {
    return Error(c.config.name + " did not answer " + method + " in time");
}

// Writes one whole line under the stdin lock. None when the deadline came
// first; a line left cut short, by the deadline, a failure or the caller's
// cancellation, marks the connection dead. The lock and the write are tried
// at once first: mostly the lock is free and the pipe takes the line.
asio::awaitable<std::optional<bool>> write_line(McpConnection& c, const std::string& line, Clock::time_point deadline) {
    StdioTransport& t = *c.stdio;
    AsyncMutex::Guard guard = t.stdin_lock.try_lock();
    if (!guard) {
        auto waited = co_await before(deadline, t.stdin_lock.lock());
        if (!waited) co_return std::nullopt;
        guard = std::move(*waited);
    }
    if (t.broken) throw stopped(c);
    if (!t.in) throw Error("no stdin");

    size_t written = 0;
    boost::system::error_code ec;
    t.in->non_blocking(true, ec);
    while (!ec && written < line.size()) written += t.in->write_some(asio::buffer(line.data() + written, line.size() - written), ec);
    if (ec == asio::error::would_block || ec == asio::error::try_again) {
        ec.clear();
        bool in_time = false;
        try {
            auto rest = [&]() -> asio::awaitable<void> {
                size_t n = 0;
                std::tie(ec, n) = co_await asio::async_write(*t.in, asio::buffer(line.data() + written, line.size() - written),
                                                             asio::as_tuple(asio::use_awaitable));
                written += n;
            };
            in_time = co_await before(deadline, rest());
        } catch (...) {
            t.broken = true;  // abandoned halfway
            throw;
        }
        // Stopped by the deadline: the write ends as aborted, not as a failure of its own.
        if (written != line.size() && (!in_time || ec == asio::error::operation_aborted)) {
            t.broken = true;
            co_return std::nullopt;
        }
    }
    if (written != line.size()) t.broken = true;
    if (ec) throw Error(ec.message());
    co_return true;
}

// The answer message of a stdio request. The deadline reaches the waiter
// through its own slot: a timer puts a "late" mark there unless the answer
// (or the reader's end) came first.
asio::awaitable<json::Value> stdio_exchange(McpConnection& c, uint64_t id, const std::string& line,
                                            const std::string& method, Clock::time_point deadline) {
    StdioTransport& t = *c.stdio;
    if (t.broken || t.pending->ended) throw stopped(c);
    auto ex = co_await asio::this_coro::executor;
    auto slot = std::make_shared<McpReplySlot>(ex, 1);
    {
        // Entered before any byte goes out, so no answer can come before its entry.
        std::lock_guard lk(t.pending->m);
        if (t.pending->ended) throw stopped(c);
        t.pending->slots.emplace(id, slot);
    }
    // The entry goes when the request stops waiting, however it stops.
    struct Leave {
        McpPendingReplies& p;
        uint64_t id;
        ~Leave() {
            std::lock_guard lk(p.m);
            p.slots.erase(id);
        }
    } leave{*t.pending, id};

    if (!co_await write_line(c, line, deadline)) throw late(c, method);
    asio::steady_timer timer(ex, deadline);
    timer.async_wait([slot](boost::system::error_code ec) {
        if (!ec) slot->try_send(asio::error::timed_out, json::Value());
    });
    auto [ec, answer] = co_await slot->async_receive(asio::as_tuple(asio::use_awaitable));
    timer.cancel();
    if (ec == asio::error::timed_out) throw late(c, method);
    if (ec) throw stopped(c);
    co_return std::move(answer);
}

// "error" first, of any value; then "result", or null.
json::Value result_of(const McpConnection& c, json::Value answer) {
    if (const json::Value* error = answer.get("error")) {
        const json::Value* message = error->get("message");
        throw Error(c.config.name + ": " + (message && message->is_string() ? message->as_string() : json::to_string(*error)));
    }
    if (json::Object* o = answer.if_object()) {
        if (json::Value* result = o->find("result")) return std::move(*result);
    }
    return json::Value();
}

// The answer message of an HTTP request. A request refused because the
// server lost its session waits for a new session, started once by whichever
// request learned of the loss first, and is sent once more; a second refusal
// is the request's failure.
asio::awaitable<json::Value> http_exchange(std::shared_ptr<McpConnection> conn, const json::Value& message,
                                           uint64_t id, Clock::time_point deadline) {
    HttpTransport& http = *conn->http;
    const std::optional<std::string> sent = http.session();
    try {
        co_return co_await mcp_http_exchange(conn, message, id);
    } catch (const McpSessionUnknown&) {
    }
    {
        auto guard = co_await http.renewal.lock();
        if (http.session() == sent) {
            http.forget_session();
            co_await mcp_request(conn, "initialize", mcp_initialize_params());
            co_await mcp_notify(conn, "notifications/initialized", deadline);
        }
    }
    try {
        co_return co_await mcp_http_exchange(conn, message, id);
    } catch (const McpSessionUnknown& e) {
        throw Error(e.message());
    }
}

}  // namespace

json::Value mcp_initialize_params() {
    json::Object client;
    client.set("name", "varnel-device");
    client.set("version", "1");
    json::Object params;
    params.set("capabilities", json::Value::object());
    params.set("clientInfo", std::move(client));
    params.set("protocolVersion", "2025-06-18");
    return json::Value(std::move(params));
}

asio::awaitable<json::Value> mcp_request(std::shared_ptr<McpConnection> conn, std::string method, json::Value params) {
    auto deadline = Clock::now() + conn->limits.request;
    uint64_t id = conn->next_id.fetch_add(1);
    json::Object request;
    request.set("id", id);
    request.set("jsonrpc", "2.0");
    request.set("method", method);
    request.set("params", std::move(params));
    json::Value message(std::move(request));

    json::Value answer;
    if (conn->http) {
        auto got = co_await before(deadline, http_exchange(conn, message, id, deadline));
        if (!got) throw late(*conn, method);
        answer = std::move(*got);
    } else {
        std::string line = json::to_string(message);
        line += '\n';
        answer = co_await stdio_exchange(*conn, id, line, method, deadline);
    }
    co_return result_of(*conn, std::move(answer));
}

asio::awaitable<bool> mcp_notify(std::shared_ptr<McpConnection> conn, std::string method, Clock::time_point deadline) {
    json::Object note;
    note.set("jsonrpc", "2.0");
    note.set("method", std::move(method));
    json::Value message(std::move(note));
    if (conn->http) {
        try {
            co_return (co_await before(deadline, mcp_http_exchange(conn, message, std::nullopt))).has_value();
        } catch (const Error&) {
            co_return true;  // whatever the server made of it, the start goes on
        }
    }
    std::string line = json::to_string(message);
    line += '\n';
    co_return (co_await write_line(*conn, line, deadline)).has_value();
}

asio::awaitable<bool> has_exited(McpConnection& conn) {
    if (!conn.stdio) co_return false;
    StdioTransport& t = *conn.stdio;
    if (t.broken || t.pending->ended) co_return true;
    auto guard = co_await t.child_lock.lock();
    try {
        co_return t.child.poll_exit().has_value();
    } catch (const std::exception&) {
        co_return true;  // a process we cannot ask about counts as gone
    }
}

}  // namespace varnel::core::mcp
