#pragma once
// An application for in-process tests of the commands: a runtime on two
// threads, every event recorded, exit recorded instead of done. At-once
// commands are called straight through the product's dispatcher.
#include <boost/asio/io_context.hpp>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "core/base/runtime.hpp"
#include "desktop/commands/app_setup.hpp"
#include "desktop/commands/commands.hpp"
#include "desktop/commands/session_commands.hpp"

namespace varnel::test {

class TestApp : public desktop::Application {
public:
    TestApp() : work_(boost::asio::make_work_guard(ioc_)) {
        for (int i = 0; i < 2; ++i) threads_.emplace_back([this] { ioc_.run(); });
    }
    ~TestApp() override {
        work_.reset();
        ioc_.stop();
        for (auto& t : threads_) t.join();
        core::wait_blocking_pool_idle();
    }

    void emit_ui_event(std::string_view name, json::Value payload) override {
        std::lock_guard lk(m_);
        events_.emplace_back(std::string(name), json::to_string(payload));
    }
    boost::asio::any_io_executor runtime() override { return ioc_.get_executor(); }
    void exit(int code) override { exit_code = code; }

    std::vector<std::pair<std::string, std::string>> events() {
        std::lock_guard lk(m_);
        return events_;
    }

    std::optional<int> exit_code;

private:
    boost::asio::io_context ioc_;
    boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work_;
    std::vector<std::thread> threads_;
    std::mutex m_;
    std::vector<std::pair<std::string, std::string>> events_;
};

// The product's table over a TestApp and a fresh AppState.
struct Commands {
    Commands() : dispatch(desktop::make_dispatcher(desktop::product_command_table(), app, state)) {}
    ~Commands() {
        // Stop a loop a test left running, and let the runtime go first.
        if (auto c = state.swap_control(nullptr)) core::request_stop(*c);
        desktop::wait_device_loops_ended(std::chrono::seconds(10));
    }

    // An at-once call: its value as JSON text, or "error: " and its text.
    std::string call(std::string_view name, std::string_view args_json = "{}") {
        std::string out = "<not answered>";
        dispatch(name, json::parse(args_json), [&out](desktop::CommandOutcome o) {
            out = o.ok ? json::to_string(o.value) : "error: " + o.error;
        });
        return out;
    }

    desktop::AppState state;
    TestApp app;
    desktop::CommandDispatcher dispatch;
};

}  // namespace varnel::test
