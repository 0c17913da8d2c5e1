// A headless device: one supervisor started as the application's `start`
// would, every status and log line printed to standard output, consent
// questions answered by a fixed rule. For tests and diagnosis.
//
//   device-runner ADDRESS INVITE ROOT [--consent off|exec|all]
//                 [--answer allow|deny] [--hooks on|off]
//
// Standard input takes one command a line: "stop" (or the end of the input)
// stops the device and exits 0; "pause", "resume" and "wake" act as the
// window's buttons; "member NAME" sets the name the next login carries;
// "control JSON" sends a client message through the live session.
#include <signal.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/strand.hpp>
#include <cstdio>
#include <filesystem>
#include <future>
#include <iostream>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/session/app_services.hpp"
#include "core/session/consent.hpp"
#include "core/session/hooks.hpp"
#include "core/base/runtime.hpp"
#include "core/session/session.hpp"
#include "core/session/session_control.hpp"
#include "core/session/supervisor.hpp"
#include "protocol/client_msg.hpp"
#include "protocol/error.hpp"
#include "protocol/json.hpp"

namespace asio = boost::asio;
using namespace varnel;

namespace {

std::mutex g_out;

void print_line(const std::string& line) {
    std::lock_guard lock(g_out);
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

// The window, as far as consent goes: shows the question as a line and
// answers it at once.
class AnsweringWindow : public core::UiEvents {
public:
    AnsweringWindow(std::shared_ptr<core::PendingConsents> pending, bool allow)
        : pending_(std::move(pending)), allow_(allow) {}

    void emit_ui_event(std::string_view name, json::Value payload) override {
        print_line(std::string(name) + " " + json::to_string(payload));
        if (name != "varnel-consent" || !payload.is_object()) return;
        const json::Value* id = payload.as_object().find("id");
        if (id && id->is_uint()) core::consent_reply(*pending_, id->as_uint(), allow_);
    }

private:
    std::shared_ptr<core::PendingConsents> pending_;
    bool allow_;
};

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

}  // namespace

int main(int argc, char** argv) {
    signal(SIGPIPE, SIG_IGN);
    std::vector<std::string> args(argv + 1, argv + argc);
    if (args.size() < 3) return usage();
    core::ConsentMode mode = core::ConsentMode::Off;
    bool allow = false;
    bool hooks = false;
    for (size_t i = 3; i < args.size(); i += 2) {
        if (i + 1 >= args.size()) return usage();
        const std::string& opt = args[i];
        const std::string& val = args[i + 1];
        if (opt == "--consent") {
            auto m = core::parse_consent_mode(val);
            if (!m) return usage();
            mode = *m;
        } else if (opt == "--answer" && (val == "allow" || val == "deny")) {
            allow = val == "allow";
        } else if (opt == "--hooks" && (val == "on" || val == "off")) {
            hooks = val == "on";
        } else {
            return usage();
        }
    }
    std::string address = args[0];
    std::string invite_text = trim(args[1]);
    std::optional<std::string> invite;
    if (!invite_text.empty()) invite = invite_text;
    std::filesystem::path root = trim(args[2]);
    if (root.empty()) return usage();
    std::error_code ec;
    std::filesystem::create_directories(root, ec);
    if (ec) {
        std::fprintf(stderr, "create root: %s\n", ec.message().c_str());
        return 1;
    }

    asio::io_context ioc;
    auto work = asio::make_work_guard(ioc);
    std::vector<std::thread> threads;
    for (int i = 0; i < 3; ++i) threads.emplace_back([&] { ioc.run(); });

    // The application's set-up: one consent state, its question queue and forwarder.
    auto consent = core::new_consent_state(mode);
    auto pending = std::make_shared<core::PendingConsents>();
    auto window = std::make_shared<AnsweringWindow>(pending, allow);
    auto queue = core::make_consent_queue(ioc.get_executor());
    core::install_consent_channel(*consent, std::move(queue.sender));
    asio::co_spawn(ioc, core::consent_forwarder(std::move(queue.receiver), pending, window), asio::detached);
    core::set_hooks_enabled(hooks);

    // `start`.
    auto control = core::new_session_control();
    std::promise<void> finished;
    asio::co_spawn(asio::make_strand(ioc),
                   core::supervise_session(address, invite, root, control, consent, print_line),
                   [&finished](std::exception_ptr) { finished.set_value(); });

    std::string line;
    while (std::getline(std::cin, line)) {
        line = trim(line);
        if (line == "stop") break;
        if (line == "pause") {
            core::set_paused(*control);
        } else if (line == "resume") {
            core::clear_paused(*control);
        } else if (line == "wake") {
            core::request_wake(*control);
        } else if (line.rfind("member ", 0) == 0) {
            core::set_pending_member_name(trim(line.substr(7)));
        } else if (line.rfind("control ", 0) == 0) {
            try {
                core::send_client_msg(protocol::client_msg_from_json(json::parse(line.substr(8))));
            } catch (const std::exception& e) {
                print_line(std::string("runner: ") + e.what());
            }
        } else if (!line.empty()) {
            print_line("runner: unknown command " + line);
        }
    }
    core::request_stop(*control);
    finished.get_future().wait();
    work.reset();
    ioc.stop();
    for (auto& t : threads) t.join();
    // A pool thread may still be handing a result back to `ioc`.
    core::wait_blocking_pool_idle();
    return 0;
}
