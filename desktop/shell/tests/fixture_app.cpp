// The shell as the product builds it, over the fixture page, with the
// product's commands and a few of the tests' own, and the switches its tests
// need:
//   --bad-version   a version that is not a semantic version (start fails)
//   --keep-running  closing the window hides it
// Any other argument is the shell's ("--automation").
//
// The tests' rows:
//   fixture_emit {event, count, size}  emits `count` window events from a
//       runtime thread, each {n, pad} with `size` bytes of padding; answers
//       once they are all queued
//   fixture_wait {ms, tag}             answers `tag` after `ms` milliseconds
//   fixture_echo {value}               answers `value`
//   fixture_bridge_clients {}          the bridge's registered client ids, in order
#include <boost/asio/awaitable.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <chrono>
#include <cstring>
#include <utility>

#include "desktop/bridge/broadcast.hpp"
#include "desktop/commands/command_table.hpp"
#include "desktop/commands/commands.hpp"
#include "desktop/shell/entry.hpp"

namespace asio = boost::asio;

namespace varnel::desktop::shell {
const AssetTable& fixture_assets();
}

namespace {

using namespace varnel;
using namespace varnel::desktop;

asio::awaitable<json::Value> fixture_emit(Application& app, std::string event, uint64_t count, uint64_t size) {
    co_await asio::this_coro::executor;
    std::string pad(size, 'x');
    for (uint64_t i = 0; i < count; ++i) {
        json::Value payload = json::Value::object();
        payload["n"] = json::Value(i);
        payload["pad"] = json::Value(pad);
        app.emit_ui_event(event, std::move(payload));
    }
    co_return json::Value(count);
}

asio::awaitable<json::Value> fixture_wait(uint64_t ms, std::string tag) {
    asio::steady_timer t(co_await asio::this_coro::executor, std::chrono::milliseconds(ms));
    co_await t.async_wait(asio::use_awaitable);
    co_return json::Value(std::move(tag));
}

std::shared_ptr<CommandTable> fixture_table() {
    auto table = product_command_table();
    table->task("fixture_emit", {"event", "count", "size"}, fixture_emit);
    table->task("fixture_wait", {"ms", "tag"}, fixture_wait);
    table->at_once("fixture_echo", {"value"}, [](json::Value v) { return v; });
    table->at_once("fixture_bridge_clients", {}, [] {
        json::Array ids;
        for (uint64_t id : bridge::bridge_client_ids()) ids.emplace_back(id);
        return json::Value(std::move(ids));
    });
    return table;
}

}  // namespace

int main(int argc, char** argv) {
    shell::EntryConfig config;
    config.assets = shell::fixture_assets();
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--bad-version") == 0) config.identity.version = "0.1";
        if (std::strcmp(argv[i], "--keep-running") == 0) config.keep_running = true;
    }
    std::shared_ptr<const CommandTable> table = fixture_table();
    config.make_dispatcher = [table](Application& app, AppState& state) { return make_dispatcher(table, app, state); };
    return shell::run_entry(argc, argv, std::move(config));
}
