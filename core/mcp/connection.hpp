#pragma once
// One running MCP server and the JSON-RPC exchange with it.
//
// A connection reaches its server over the standard streams of a child
// process (one message a line) or over HTTP on the loopback address (one POST
// a message). Connections are shared: the registry's connection map holds one
// handle and every request in flight holds its own, and the connection ends
// when the last handle goes.
//
// Ending a child-process connection closes the server's standard input and
// kills the child's process group: /bin/sh does not exec the command, so the
// server runs as the shell's child and a kill of the shell alone would leave
// it running. Only when the shell has been reaped and both output streams
// have reached their end is nothing of the group known to be left, and the
// group is left alone (its id may be in use by someone else by then).
//
// The two output readers run as tasks of their own and own the output pipes,
// so they outlive the connection; they hold only the reply table and the
// stderr tail.
//
// Threads: every function here may be called from any task, any number at
// once. Lifetime: the executor's io_context must outlive every connection
// and reader.
#include <atomic>
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <chrono>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/base/async_mutex.hpp"
#include "core/mcp/config.hpp"
#include "core/platform/process.hpp"
#include "protocol/error.hpp"
#include "protocol/json.hpp"

namespace varnel::core::inline mcp {

// The one-shot slot of a request that waits for its answer: the stdout reader
// sends the whole answer message into it, or closes it when the server's
// output has ended.
using McpReplySlot = boost::asio::experimental::concurrent_channel<void(boost::system::error_code, json::Value)>;

// Requests waiting for their answers, by id; shared by a connection and its
// stdout reader. The mutex is held for one insertion, one removal with its
// hand-over, or the final emptying.
struct McpPendingReplies {
    std::mutex m;
    std::unordered_map<uint64_t, std::shared_ptr<McpReplySlot>> slots;
    // Set once the reader has ended; no answer will come after it.
    std::atomic<bool> ended{false};
};

// The last lines the server wrote to its standard error.
struct StderrTail {
    static constexpr size_t kLines = 8;
    static constexpr size_t kChars = 300;  // Unicode characters, not bytes
    std::mutex m;
    std::deque<std::string> lines;
    std::vector<std::string> copy();
};

// Which output streams reached their end (not merely stopped being read).
struct OutputEnds {
    std::atomic<bool> out{false}, err{false};
};

struct StdioTransport {
    explicit StdioTransport(ChildProcess c);
    ~StdioTransport();  // closes stdin, kills the group unless nothing of it is left

    AsyncMutex child_lock;  // held for one exit check
    ChildProcess child;
    AsyncMutex stdin_lock;  // held for one whole line
    ChildProcess::Pipe* in;  // owned by `child`
    // A line was cut short: what the server reads next is corrupt, so the
    // connection is dead.
    std::atomic<bool> broken{false};
    std::shared_ptr<McpPendingReplies> pending = std::make_shared<McpPendingReplies>();
    std::shared_ptr<StderrTail> tail = std::make_shared<StderrTail>();
    std::shared_ptr<OutputEnds> ends = std::make_shared<OutputEnds>();
};

struct HttpTransport {
    std::string url;  // as configured
    // The server's session id: copied before each request, replaced by every
    // answer that carries one, cleared only to start a new session. The mutex
    // is held for a copy or a swap only.
    std::mutex session_m;
    std::optional<std::string> session_id;
    // Held while a lost session is replaced, so that requests that all learn
    // of the loss at once start one new session between them.
    AsyncMutex renewal;

    std::optional<std::string> session() {
        std::lock_guard lk(session_m);
        return session_id;
    }
    void store_session(std::string id) {
        std::lock_guard lk(session_m);
        session_id = std::move(id);
    }
    void forget_session() {
        std::lock_guard lk(session_m);
        session_id.reset();
    }
};

// What an HTTP request that carried a session id throws when the server
// answers 404: the server no longer knows the session (it restarted or ended
// it). The message is the one of any other refused status.
class McpSessionUnknown : public Error {
public:
    using Error::Error;
};

// The params of "initialize": what this client is and speaks.
json::Value mcp_initialize_params();

struct McpConnection {
    McpConnection(ServerConfig c, McpLimits l) : config(std::move(c)), limits(l) {}

    const ServerConfig config;  // as started; its name is the one in every error text
    const McpLimits limits;
    std::atomic<uint64_t> next_id{1};
    // Exactly one of the two.
    std::unique_ptr<StdioTransport> stdio;
    std::unique_ptr<HttpTransport> http;
};

// Sends one request and waits for its answer, at most `limits.request` from
// the call on (the wait for the stdin lock and the write count too). Over
// HTTP, a request refused because its session is unknown starts a new session
// ("initialize", then "notifications/initialized") and is sent once more, as
// the streamable HTTP transport asks of a client. Answers
// the answer's "result" (null when it has none). Throws Error:
//   "{name} stopped"                      the server's output ended, or the connection is dead
//   "{name} did not answer {method} in time"
//   "{name}: {message}"                   the answer carries "error" (any value, null too)
//   the write's own system text            ("Broken pipe")
//   the HTTP exchange's texts
// A caller that gives up (cancels) simply stops waiting; a line it leaves cut
// short marks the connection dead.
boost::asio::awaitable<json::Value> mcp_request(std::shared_ptr<McpConnection> conn, std::string method,
                                                json::Value params);

// Sends one notification (no id, no params). Child process: writes its line,
// giving up at `deadline` (false), throwing the write's failure. HTTP: one
// exchange whose outcome, answer or failure, is dropped; false when the
// deadline passed first.
boost::asio::awaitable<bool> mcp_notify(std::shared_ptr<McpConnection> conn, std::string method,
                                        std::chrono::steady_clock::time_point deadline);

// True when the server behind a child-process connection is gone: its shell
// has exited (remembered), the exit check itself failed, its output reader
// has ended or a line was cut short. HTTP connections never count as ended.
boost::asio::awaitable<bool> has_exited(McpConnection& conn);

// The connection's reader tasks, started by the server start.
boost::asio::awaitable<void> read_mcp_stdout(ChildProcess::Pipe out, std::shared_ptr<McpPendingReplies> pending,
                                             std::shared_ptr<OutputEnds> ends, size_t max_line);
boost::asio::awaitable<void> read_mcp_stderr(ChildProcess::Pipe err, std::shared_ptr<StderrTail> tail,
                                             std::shared_ptr<OutputEnds> ends, size_t max_line);

// The exchange with a server on the loopback address: one POST of `message`;
// the answer message for a request (`id`), null for a notification. Throws
// McpSessionUnknown for a 404 to a request that carried a session id.
// Bounds: the answer is read by protocol::HttpAnswerReader, which holds no
// more than `limits.max_message` (64 MiB) of it; stdout and stderr lines of a
// child-process server are capped at the same size.
boost::asio::awaitable<json::Value> mcp_http_exchange(std::shared_ptr<McpConnection> conn, const json::Value& message,
                                                      std::optional<uint64_t> id);

}  // namespace varnel::core::mcp
