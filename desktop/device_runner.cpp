// A headless device: one device loop started through the command table as the
// window's `start` would, every status and log line printed to standard
// output as the line it came from, consent questions answered by a fixed
// rule. For tests and diagnosis.
//
//   device-runner ADDRESS INVITE ROOT [--consent off|exec|all]
//                 [--answer allow|deny] [--hooks on|off]
//
// Standard input takes one command a line: "stop" (or the end of the input)
// stops the device and exits 0 once its loop has ended; "pause", "resume" and
// "wake" act as the window's buttons; "member NAME" sets the name the next
// login carries; "control JSON" sends a client message through the live
// session; "mcp JSON" hands the window's MCP server list to `set_mcp` and
// prints "runner: mcp set" once it is taken. A consent question prints as "varnel-consent" and its JSON.
#include <signal.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "core/session/consent.hpp"
#include "core/session/status.hpp"
#include "desktop/commands/app_setup.hpp"
#include "desktop/commands/commands.hpp"
#include "desktop/commands/main_thread.hpp"
#include "desktop/commands/session_commands.hpp"
#include "desktop/headless_app.hpp"
#include "protocol/json.hpp"

using namespace varnel;
using namespace varnel::desktop;

namespace {

std::string trim(std::string s) {
    auto ws = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    while (!s.empty() && ws(s.back())) s.pop_back();
    size_t i = 0;
    while (i < s.size() && ws(s[i])) ++i;
    return s.substr(i);
}

int usage() {
    std::fprintf(stderr,
                 "usage: device-runner ADDRESS INVITE ROOT [--consent off|exec|all] [--answer allow|deny] "
                 "[--hooks on|off]\n");
    return 2;
}

// The line a window event was made from: the prefix of its kind and the payload.
std::string line_of_event(std::string_view name, const json::Value& payload) {
    const std::string& text = payload.is_string() ? payload.as_string() : json::to_string(payload);
    for (auto kind : {core::LineKind::Status, core::LineKind::Member, core::LineKind::Chat, core::LineKind::Usage,
                      core::LineKind::Policy, core::LineKind::Activity, core::LineKind::Endpoint,
                      core::LineKind::Update})
        if (core::ui_event_name(kind) == name) return std::string(core::line_prefix(kind)) + text;
    return text;
}

// Runs an at-once command on the main thread and gives its outcome.
CommandOutcome call(const CommandDispatcher& dispatch, std::string_view name, json::Value args) {
    CommandOutcome outcome{false, {}, "not answered"};
    dispatch(name, std::move(args), [&outcome](CommandOutcome o) { outcome = std::move(o); });
    return outcome;
}

}  // namespace

int main(int argc, char** argv) {
    signal(SIGPIPE, SIG_IGN);
    std::vector<std::string> args(argv + 1, argv + argc);
    if (args.size() < 3) return usage();
    std::optional<std::string> consent_mode;
    bool allow = false;
    bool hooks = false;
    for (size_t i = 3; i < args.size(); i += 2) {
        if (i + 1 >= args.size()) return usage();
        const std::string& opt = args[i];
        const std::string& val = args[i + 1];
        if (opt == "--consent" && core::parse_consent_mode(val)) {
            consent_mode = val;
        } else if (opt == "--answer" && (val == "allow" || val == "deny")) {
            allow = val == "allow";
        } else if (opt == "--hooks" && (val == "on" || val == "off")) {
            hooks = val == "on";
        } else {
            return usage();
        }
    }
    if (trim(args[2]).empty()) return usage();

    auto table = product_command_table();
    AppState state;
    CommandDispatcher dispatch;
    HeadlessApp app([&](std::string_view name, const json::Value& payload) {
        if (name == "varnel-consent") {
            write_output_line(std::string(name) + " " + json::to_string(payload));
            const json::Value* id = payload.get("id");
            if (!id || !id->is_uint()) return;
            json::Value reply = json::Object{{"allow", allow}, {"id", *id}};
            run_on_main_thread([&dispatch, reply = std::move(reply)]() mutable {
                call(dispatch, "consent_reply", std::move(reply));
            });
            return;
        }
        write_output_line(line_of_event(name, payload));
    });
    connect_device_tools();
    start_consent_forwarding(state, std::shared_ptr<core::UiEvents>(std::shared_ptr<void>(), &app), app.runtime());
    dispatch = make_dispatcher(table, app, state);

    if (consent_mode) call(dispatch, "set_consent", json::Object{{"mode", *consent_mode}});
    call(dispatch, "set_hooks", json::Object{{"on", hooks}});
    CommandOutcome started = call(dispatch, "start",
                                  json::Object{{"invite", args[1]}, {"pin", ""}, {"root", args[2]}, {"url", args[0]}});
    if (!started.ok) {
        std::fprintf(stderr, "%s\n", started.error.c_str());
        end_consent_forwarding(state);
        app.finish(1);
        return 1;
    }

    auto stop = [&] { app.exit(0); };
    app.run(
        [&](std::string raw) {
            std::string line = trim(std::move(raw));
            if (line == "stop") {
                stop();
            } else if (line == "pause" || line == "resume") {
                call(dispatch, line, json::Value::object());
            } else if (line == "wake") {
                call(dispatch, "network_back", json::Value::object());
            } else if (line.rfind("member ", 0) == 0) {
                call(dispatch, "set_member_name", json::Object{{"name", trim(line.substr(7))}});
            } else if (line.rfind("control ", 0) == 0) {
                json::Value msg;
                try {
                    msg = json::parse(line.substr(8));
                } catch (const std::exception& e) {
                    write_output_line(std::string("runner: ") + e.what());
                    return;
                }
                CommandOutcome sent = call(dispatch, "control", json::Object{{"msg", std::move(msg)}});
                if (sent.ok) return;
                // The runner has always printed the reader's text alone.
                std::string_view text = sent.error;
                if (text.rfind("bad request: ", 0) == 0) text.remove_prefix(13);
                write_output_line("runner: " + std::string(text));
            } else if (line.rfind("mcp ", 0) == 0) {
                json::Value servers;
                try {
                    servers = json::parse(line.substr(4));
                } catch (const std::exception& e) {
                    write_output_line(std::string("runner: ") + e.what());
                    return;
                }
                dispatch("set_mcp", json::Object{{"servers", std::move(servers)}}, [](CommandOutcome o) {
                    write_output_line(o.ok ? std::string("runner: mcp set") : "runner: " + o.error);
                });
            } else if (!line.empty()) {
                write_output_line("runner: unknown command " + line);
            }
        },
        stop);
    // The loop's last lines, "status:stopped" among them, still print: the
    // slot is empty after `stop`.
    call(dispatch, "stop", json::Value::object());
    wait_device_loops_ended(std::chrono::hours(24 * 365));
    end_consent_forwarding(state);
    app.finish(0);
    return 0;
}
