// Rows of the tests' own, for test builds of the hosts of the command table.
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <chrono>
#include <mutex>
#include <new>
#include <set>

#include "desktop/tests/fixture_rows.hpp"
#include "protocol/error.hpp"

namespace asio = boost::asio;
using namespace varnel;
using namespace varnel::desktop;

namespace {

// Held for a single lookup or insert and never across a co_await, so a task waiting on a gate
// can't keep open_gate out.
std::mutex g_gates_m;
// Names are only ever added, so a gate stays open for the life of the process. A test may open a
// gate before anything waits on it, and needs a fresh name for each gate that should start closed.
std::set<std::string> g_open_gates;

bool gate_open(const std::string& gate) {
    std::lock_guard lk(g_gates_m);
    return g_open_gates.count(gate) != 0;
}

// Suspends the coroutine instead of blocking its thread, so other work on the same executor can
// run meanwhile. The timer lives in the coroutine frame until the wait ends.
asio::awaitable<void> pause_for(std::chrono::milliseconds d) {
    asio::steady_timer t(co_await asio::this_coro::executor, d);
    co_await t.async_wait(asio::use_awaitable);
}

// Answers `gate` once `open_gate` has opened it.
asio::awaitable<std::string> wait_gate(std::string gate) {
    while (!gate_open(gate)) co_await pause_for(std::chrono::milliseconds(2));
    // The gate is tested before the first pause, so one that is already open answers without
    // waiting.
    co_return gate;
}

void open_gate(std::string gate) {
    std::lock_guard lk(g_gates_m);
    g_open_gates.insert(std::move(gate));
}

// Pausing first makes the error come from a resumed coroutine, not from its first step.
asio::awaitable<void> task_throw(std::string text) {
    co_await pause_for(std::chrono::milliseconds(1));
    throw Error(text);
}

}  // namespace

namespace varnel::test {

void add_fixture_rows(CommandTable& t) {
    t.at_once("echo", {"value"}, [](json::Value v) { return v; });
    t.at_once("arg_text", {"v"}, [](std::string v) { return v; });
    t.at_once("arg_bool", {"v"}, [](bool v) { return v; });
    t.at_once("arg_u64", {"v"}, [](uint64_t v) { return v; });
    t.at_once("arg_u32", {"v"}, [](uint32_t v) { return v; });
    t.at_once("arg_opt_text", {"v"}, [](std::optional<std::string> v) { return v; });
    t.at_once("arg_opt_u64", {"v"}, [](std::optional<uint64_t> v) { return v; });
    t.at_once("arg_opt_u32", {"v"}, [](std::optional<uint32_t> v) { return v; });
    t.at_once("arg_texts", {"v"}, [](std::vector<std::string> v) { return v; });
    // Several arguments: the answer shows what the body received.
    t.at_once("arg_three", {"a", "b", "c"}, [](std::string a, uint64_t b, std::optional<std::string> c) {
        // A missing `c` shows as null: "x", 5 and no `c` give ["x",5,null].
        return json::Value(json::Array{json::Value(a), json::Value(b), c ? json::Value(*c) : json::Value()});
    });
    // Both supplied arguments: an event through the application, an answer from the state.
    t.at_once("supplied", {"note"}, [](Application& app, AppState& state, std::string note) {
        app.emit_ui_event("fixture-note", json::Value(note));
        return state.keep_running.load();
    });
    t.at_once("open_gate", {"gate"}, open_gate);
    // The return type is spelled out because a body that only throws would be deduced as void.
    t.at_once("throw_error", {"text"}, [](std::string text) -> json::Value { throw Error(text); });
    t.at_once("throw_bad_alloc", {}, []() -> json::Value { throw std::bad_alloc(); });
    t.task("wait_gate", {"gate"}, wait_gate);
    t.task("task_throw", {"text"}, task_throw);
}

}  // namespace varnel::test
