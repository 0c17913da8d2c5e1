/*
 * Builds one connection to a configured server and takes it through the handshake before handing
 * it out with its tools. A configured command is spawned with piped streams that feed two detached
 * reader tasks; otherwise a local URL is stored for HTTP. From there both kinds share one path of
 * request, notification and tool listing over the same connection object. Failures leave as
 * exceptions, so a caller gets either a finished result or none.
 */
#include "core/mcp/server_start.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/this_coro.hpp>
#include <optional>

#include "core/mcp/deadline.hpp"
#include "protocol/error.hpp"
#include "protocol/lone_task.hpp"

namespace varnel::core::inline mcp {

namespace asio = boost::asio;
using mcp_detail::before;
using mcp_detail::Clock;

namespace {

// Drops any fraction: 3000 ms gives "3", and 2500 ms gives "2".
std::string seconds_text(std::chrono::milliseconds d) {
    return std::to_string(std::chrono::duration_cast<std::chrono::seconds>(d).count());
}

}  // namespace

asio::awaitable<Launched> launch_mcp_server(ServerConfig config, McpLimits limits) {
    auto ex = co_await asio::this_coro::executor;
    const std::string name = config.name;
    const bool command_server = config.command.has_value();
    auto conn = std::make_shared<McpConnection>(config, limits);

    // The command wins when both are set, and the URL is then not looked at. With neither set, the
    // last branch throws.
    if (command_server) {
        SpawnOptions options;
        options.argv = {"/bin/sh", "-c", *config.command};
        Environment env = current_environment();
        for (const auto& [k, v] : config.env) env[k] = v;
        options.env = std::move(env);
        options.stdin_mode = options.stdout_mode = options.stderr_mode = Stdio::Pipe;
        std::optional<ChildProcess> child;
        try {
            child.emplace(ChildProcess::spawn(ex, options));
        } catch (const Error& e) {
            throw e.context("starting MCP server " + name);
        }
        // Both output pipes are taken before the child moves into the transport, since each reader
        // task needs to own its stream.
        auto out = child->take_out();
        auto err = child->take_err();
        conn->stdio = std::make_unique<StdioTransport>(std::move(*child));
        if (!conn->stdio->in) throw Error("no stdin");
        if (!out) throw Error("no stdout");
        StdioTransport& t = *conn->stdio;
        // Without an error pipe there is no reader to record that stream's end, so it is marked as
        // ended here.
        if (err) asio::co_spawn(ex, read_mcp_stderr(std::move(*err), t.tail, t.ends, limits.max_message),
                                protocol::lone_task("MCP server stderr reader"));
        else t.ends->err = true;
        asio::co_spawn(ex, read_mcp_stdout(std::move(*out), t.pending, t.ends, limits.max_message),
                       protocol::lone_task("MCP server stdout reader"));
    } else if (config.url && is_local_mcp_url(*config.url)) {
        conn->http = std::make_unique<HttpTransport>();
        conn->http->url = *config.url;
    } else {
        throw Error("only local MCP endpoints (http://127.0.0.1…, http://localhost…) are supported");
    }

    // C++ forbids co_await inside a catch handler, so the failure is kept here and the wait for
    // the error stream happens after the handler.
    std::optional<Error> failure;
    try {
        if (!co_await before(Clock::now() + limits.start, mcp_request(conn, "initialize", mcp_initialize_params())))
            failure = Error(name + " did not start in " + seconds_text(limits.start) + " s");
    } catch (const Error& e) {
        failure = e;
    }
    if (failure) {
        if (command_server) {
            // Time for the server's last words to reach the tail.
            co_await mcp_detail::sleep_for(limits.stderr_settle);
            auto lines = conn->stdio->tail->copy();
            if (!lines.empty()) {
                std::string text = failure->message();
                for (const auto& l : lines) text += "\n" + l;
                failure = Error(std::move(text));
            }
        }
        throw *failure;
    }

    // The notification is bounded too: a server that stops reading must not
    // hold the start for ever. A URL server's outcome is dropped either way.
    bool sent = co_await mcp_notify(conn, "notifications/initialized", Clock::now() + limits.start);
    // The notification's deadline starts afresh: with a 3 s limit, the answer and the notification
    // may take up to 3 s each.
    if (!sent && command_server) throw Error(name + " did not start in " + seconds_text(limits.start) + " s");

    json::Value listed = co_await mcp_request(conn, "tools/list", json::Value::object());
    Launched launched{std::move(conn), {}};
    // An answer without a "tools" array still counts as a successful start, with an empty list.
    if (json::Object* o = listed.if_object()) {
        if (json::Value* tools = o->find("tools"); tools && tools->is_array()) launched.tools = std::move(tools->as_array());
    }
    co_return launched;
}

}  // namespace varnel::core::mcp
