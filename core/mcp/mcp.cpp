/*
 * Offers the tools of the ready MCP servers under prefixed names and routes a call of such a name
 * back to its server. Listing waits a bounded time for starting servers, copies the connection
 * map, queries the connections in parallel, stores the fresh lists in the state map and builds the
 * answer from there. Calling splits the prefix off, finds or starts the connection and forwards
 * the request. Both work on the registry's shared maps and release the connection lock before any
 * request to a server.
 */
#include "core/mcp/mcp.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <utility>
#include <vector>

#include "core/mcp/deadline.hpp"
#include "core/mcp/server_supervisor.hpp"
#include "protocol/error.hpp"

namespace varnel::core::inline mcp {

namespace asio = boost::asio;
using mcp_detail::Clock;

namespace {

// The lock covers one scan only, so the caller can sleep between scans while starting servers
// record their outcome.
bool any_connecting(McpRegistry& reg) {
    std::lock_guard lk(reg.states_m);
    for (const auto& [name, s] : reg.states)
        if (s.state == McpState::Connecting) return true;
    return false;
}

// One server's fresh tool list, or none when it failed, did not come in time
// or holds no "tools" array.
asio::awaitable<std::optional<json::Array>> list_mcp_tools(std::shared_ptr<McpConnection> conn, McpLimits limits) {
    // A timeout, an Error and an answer of the wrong shape all end as none, which tells the caller
    // to keep the server's previous list.
    try {
        auto listed = co_await mcp_detail::before(Clock::now() + limits.listing,
                                                  mcp_request(std::move(conn), "tools/list", json::Value::object()));
        if (!listed) co_return std::nullopt;
        if (json::Object* o = listed->if_object())
            if (json::Value* tools = o->find("tools"); tools && tools->is_array()) co_return std::move(tools->as_array());
    } catch (const Error&) {
    }
    co_return std::nullopt;
}

json::Value exposed_tool(const std::string& server, const json::Value& tool, const std::string& original) {
    std::string name = server + "__" + sanitize_mcp_name(original);
    // The cut counts the prefix: a server name of 20 characters and a sanitized tool name of 50
    // make 72, so the last 8 go. "original" below keeps the server's own name whole, and
    // call_mcp_tool accepts it as `tool`.
    if (name.size() > 64) name.resize(64);  // plain ASCII: bytes are characters
    const json::Value* d = tool.get("description");
    const json::Value* schema = tool.get("inputSchema");
    json::Object o;
    o.set("description", "[" + server + " on the user's computer] " + (d && d->is_string() ? d->as_string() : ""));
    // A missing or non-object schema is replaced by the least one that still describes an object,
    // so each tool offered has an "inputSchema" object.
    if (schema && schema->is_object()) o.set("inputSchema", *schema);
    else o.set("inputSchema", json::Object{{"type", "object"}});
    o.set("name", std::move(name));
    o.set("original", original);
    return json::Value(std::move(o));
}

}  // namespace

asio::awaitable<json::Value> exposed_mcp_tools(McpRegistry& reg) {
    const McpLimits limits = reg.limits();
    // The end is fixed once, before the loop, so several servers starting one after another share
    // one wait instead of extending it.
    const auto wait_end = Clock::now() + limits.connecting_wait;
    while (Clock::now() < wait_end && any_connecting(reg)) co_await mcp_detail::sleep_for(limits.connecting_step);

    std::vector<std::pair<std::string, std::shared_ptr<McpConnection>>> conns;
    {
        // The copied shared pointers keep the connections alive after the guard is gone, so a
        // server leaving the map during the listing does no harm here.
        auto guard = co_await reg.connections_m.lock();
        conns.assign(reg.connections.begin(), reg.connections.end());
    }

    // All listings side by side, each a task of its own; we wait for all.
    auto ex = co_await asio::this_coro::executor;
    using Listed = asio::experimental::concurrent_channel<void(boost::system::error_code, size_t, std::optional<json::Array>)>;
    // There is room for each task's single result, so try_send never finds the channel full. Each
    // handler shares ownership, which keeps the channel alive for a task that ends after this
    // coroutine is gone.
    auto results = std::make_shared<Listed>(ex, conns.size() + 1);
    for (size_t i = 0; i < conns.size(); ++i)
        asio::co_spawn(ex, list_mcp_tools(conns[i].second, limits),
                       [results, i](std::exception_ptr, std::optional<json::Array> tools) {
                           // Sent even when the task ended with an exception, with an empty list
                           // then; the loop below counts on one message per task.
                           results->try_send(boost::system::error_code{}, i, std::move(tools));
                       });
    std::vector<std::optional<json::Array>> fresh(conns.size());
    for (size_t n = 0; n < conns.size(); ++n) {
        // Results come in order of completion, so the index sent along, not n, says whose list it
        // is.
        auto [ec, i, tools] = co_await results->async_receive(asio::as_tuple(asio::use_awaitable));
        if (!ec) fresh[i] = std::move(tools);
    }

    // Held to the end of the function, so nothing below may await. configured_servers takes the
    // list's own mutex inside this one, which is the registry's lock order.
    std::lock_guard lk(reg.states_m);
    for (size_t i = 0; i < conns.size(); ++i) {
        if (!fresh[i]) continue;
        // Looked up again because the state may have gone during the listing; a server without one
        // is not added back.
        if (auto it = reg.states.find(conns[i].first); it != reg.states.end()) it->second.tools = std::move(*fresh[i]);
    }
    json::Array tools;
    for (const auto& c : reg.configured_servers()) {
        auto it = reg.states.find(c.name);
        // A server that is connecting or failed may still have a stored list, but its tools are
        // not offered.
        if (it == reg.states.end() || it->second.state != McpState::Ready) continue;
        for (const auto& t : it->second.tools) {
            const json::Value* n = t.get("name");
            if (!n || !n->is_string()) continue;
            tools.push_back(exposed_tool(c.name, t, n->as_string()));
        }
    }
    json::Object answer;
    answer.set("errors", json::Value::array());
    answer.set("tools", std::move(tools));
    co_return json::Value(std::move(answer));
}

asio::awaitable<json::Value> exposed_mcp_tools() { co_return co_await exposed_mcp_tools(mcp_registry()); }

asio::awaitable<json::Value> call_mcp_tool(McpRegistry& reg, std::string name, std::optional<std::string> tool,
                                           json::Value arguments) {
    // The first "__" decides: "files__read__all" gives the server "files" (split is 5) and, from
    // position 7, the tool "read__all". This relies on usable server names holding no "__".
    auto split = name.find("__");
    if (split == std::string::npos) throw Error("not an MCP tool: " + name);
    std::string server = name.substr(0, split);
    // Checked before the connection map, so a server taken off the configured list cannot be
    // called even if its connection is still there.
    auto config = reg.find_server_config(server);
    if (!config) throw Error("no MCP server named " + server + " on this computer");

    std::shared_ptr<McpConnection> conn;
    {
        auto guard = co_await reg.connections_m.lock();
        if (auto it = reg.connections.find(server); it != reg.connections.end()) conn = it->second;
    }
    if (!conn || co_await has_exited(*conn)) {
        // Awaited, not owned: a call given up during the start leaves the start to record its outcome.
        co_await start_mcp_server_and_wait(reg, *config);
        std::optional<std::string> error;
        {
            // The start's outcome is read from the shared maps: a connection means success,
            // otherwise the state's error text becomes the exception's message. The state mutex is
            // taken inside the connection lock, never the other way round.
            auto guard = co_await reg.connections_m.lock();
            if (auto it = reg.connections.find(server); it != reg.connections.end()) {
                conn = it->second;
            } else {
                conn.reset();
                std::lock_guard lk(reg.states_m);
                if (auto st = reg.states.find(server); st != reg.states.end()) error = st->second.error;
            }
        }
        if (!conn) throw Error(error ? *error : server + " is not running");
    }

    json::Object params;
    params.set("arguments", std::move(arguments));
    params.set("name", tool ? *tool : name.substr(split + 2));
    co_return co_await mcp_request(std::move(conn), "tools/call", json::Value(std::move(params)));
}

asio::awaitable<json::Value> call_mcp_tool(std::string name, std::optional<std::string> tool, json::Value arguments) {
    co_return co_await call_mcp_tool(mcp_registry(), std::move(name), std::move(tool), std::move(arguments));
}

}  // namespace varnel::core::mcp
