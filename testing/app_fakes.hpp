#pragma once
// Fakes of the desktop application's services for tests: a window that
// records the events it is sent, and a line sink that records lines.
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "core/session/app_services.hpp"

namespace varnel::test {

class RecordingUi : public core::UiEvents {
public:
    struct Event {
        std::string name;
        json::Value payload;
    };

    // Called after each event is recorded, outside the lock (a fake window's answer).
    void set_on_event(std::function<void(const Event&)> f) {
        std::lock_guard lk(m_);
        on_event_ = std::move(f);
    }

    void emit_ui_event(std::string_view name, json::Value payload) override {
        Event e{std::string(name), std::move(payload)};
        std::function<void(const Event&)> hook;
        {
            std::lock_guard lk(m_);
            events_.push_back(e);
            hook = on_event_;
        }
        cv_.notify_all();
        if (hook) hook(e);
    }

    std::vector<Event> events() const {
        std::lock_guard lk(m_);
        return events_;
    }

    // Waits until at least `n` events were emitted; false after `limit`.
    bool wait_for(size_t n, std::chrono::milliseconds limit = std::chrono::seconds(20)) const {
        std::unique_lock lk(m_);
        return cv_.wait_for(lk, limit, [&] { return events_.size() >= n; });
    }

private:
    mutable std::mutex m_;
    mutable std::condition_variable cv_;
    std::vector<Event> events_;
    std::function<void(const Event&)> on_event_;
};

class RecordingLines {
public:
    core::LineSink sink() {
        return [this](const std::string& line) {
            std::lock_guard lk(m_);
            lines_.push_back(line);
        };
    }
    std::vector<std::string> lines() const {
        std::lock_guard lk(m_);
        return lines_;
    }

private:
    mutable std::mutex m_;
    std::vector<std::string> lines_;
};

}  // namespace varnel::test
