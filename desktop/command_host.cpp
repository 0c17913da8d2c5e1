#include "desktop/command_host.hpp"

#include <signal.h>

#include <memory>

#include "desktop/commands/app_setup.hpp"
#include "desktop/commands/commands.hpp"
#include "desktop/commands/session_commands.hpp"
#include "desktop/headless_app.hpp"

namespace varnel::desktop {

namespace {

void write_answer(const json::Value& id, CommandOutcome outcome) {
    json::Object line{{"id", id}, {"ok", outcome.ok}};
    line.set("value", outcome.ok ? std::move(outcome.value) : json::Value(std::move(outcome.error)));
    write_output_line(json::to_string(json::Value(std::move(line))));
}

void write_event(std::string_view name, const json::Value& payload) {
    write_output_line(json::to_string(json::Value(json::Object{{"event", name}, {"payload", payload}})));
}

bool blank(std::string_view s) { return s.find_first_not_of(" \t\r") == std::string_view::npos; }

// One call line: {"id", "cmd", "args"}.
void handle_line(const CommandDispatcher& dispatch, const std::string& line) {
    if (blank(line)) return;
    json::Value call;
    try {
        call = json::parse(line);
    } catch (const json::ParseError& e) {
        write_answer(json::Value(), {false, {}, std::string("bad call line: ") + e.what()});
        return;
    }
    json::Value id;
    if (const json::Value* v = call.get("id")) id = *v;
    const json::Value* cmd = call.get("cmd");
    if (!cmd || !cmd->is_string()) {
        write_answer(id, {false, {}, "bad call line: \"cmd\" must be a text"});
        return;
    }
    std::string name = cmd->as_string();
    // A call without arguments passes an empty object, as the page does.
    json::Value args = json::Value::object();
    if (json::Value* a = call.as_object().find("args")) args = std::move(*a);
    bool handled = dispatch(name, std::move(args), [id](CommandOutcome outcome) { write_answer(id, std::move(outcome)); });
    if (!handled) write_answer(id, {false, {}, "Command " + name + " not found"});
}

}  // namespace

int run_command_host(const std::function<void(CommandTable&)>& extra_rows) {
    signal(SIGPIPE, SIG_IGN);
    auto table = product_command_table();
    if (extra_rows) extra_rows(*table);
    AppState state;
    HeadlessApp app(write_event);
    connect_device_tools();
    // Not owning: the forwarder ends before `app` goes (finish stops it).
    start_consent_forwarding(state, std::shared_ptr<core::UiEvents>(std::shared_ptr<void>(), &app), app.runtime());
    CommandDispatcher dispatch = make_dispatcher(table, app, state);
    int code = app.run([&](std::string line) { handle_line(dispatch, line); }, [&] { app.exit(0); });
    // A running device loop ends as `stop` ends it, within a bound, rather
    // than being torn down with the runtime.
    dispatch("stop", json::Value::object(), [](CommandOutcome) {});
    wait_device_loops_ended(std::chrono::seconds(10));
    end_consent_forwarding(state);
    app.finish(code);
    return code;
}

}  // namespace varnel::desktop
