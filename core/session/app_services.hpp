#pragma once
// What the device session needs of the desktop application, as small
// interfaces: the desktop application fills them, tests use fakes.
//
// Threads: UiEvents and LineSink are called from the runtime's threads, so an
// implementation must accept calls from any thread and must outlive the
// sessions given it. PendingConsents may be used from any thread (its lock
// guards one entry at a time); the forwarder runs on the runtime until its
// queue closes, holding `pending` shared.
#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "core/session/consent.hpp"
#include "protocol/json.hpp"

namespace varnel::core::inline session {

// Emits named events to the window and to the local bridge's clients. A
// failure to emit is the implementation's to drop; callers get nothing back.
class UiEvents {
public:
    virtual ~UiEvents() = default;
    virtual void emit_ui_event(std::string_view name, json::Value payload) = 0;
};

inline void emit_ui_event(UiEvents& app, std::string_view name, json::Value payload) {
    app.emit_ui_event(name, std::move(payload));
}

// Where a supervisor and its sessions write their status and log lines, one
// at a time and in order. Never fails toward the writer.
using LineSink = std::function<void(const std::string& line)>;

// The reply senders of the questions shown in the window, by question id.
// The lock is held only to insert or remove one entry.
class PendingConsents {
public:
    // Stores `reply` under `id`; a sender already stored there is dropped.
    void insert(uint64_t id, ConsentReplySender reply);
    // Takes the sender stored under `id`, if any.
    std::optional<ConsentReplySender> take(uint64_t id);
    bool contains(uint64_t id) const;
    size_t size() const;

private:
    mutable std::mutex m_;
    std::map<uint64_t, ConsentReplySender> map_;
};

// The window's answer to question `id`. An unknown id, or a question that
// stopped waiting, is ignored without error.
void consent_reply(PendingConsents& pending, uint64_t id, bool allow);

// The long-lived task that numbers each question (from 1, never reused),
// keeps its reply sender in `pending` and shows it as `varnel-consent`
// {"id", "summary", "tool"}. A question whose asker stops waiting (time-out,
// or its request dropped) is removed from `pending`. Ends when the queue closes.
boost::asio::awaitable<void> consent_forwarder(ConsentQueueReceiver questions, std::shared_ptr<PendingConsents> pending,
                                               std::shared_ptr<UiEvents> app);

}  // namespace varnel::core::session
