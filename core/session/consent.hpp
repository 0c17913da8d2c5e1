#pragma once
// The owner's consent before commands and file writes.
//
// A device tool that is about to run a command or change a file calls
// `ask_consent`. When the mode asks for that kind of call, the question goes
// on an unbounded queue towards the desktop application, whose forwarder
// numbers it and shows it in the window; the window's answer comes back
// through a one-shot reply. Every way in which no yes arrives gives the same
// decline text, so the agent cannot tell a refusal from a time-out.
#include <atomic>
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "core/base/unbounded_queue.hpp"
#include "core/tools/consent_gate.hpp"

namespace varnel::core::inline session {

enum class ConsentMode : uint8_t { Off = 0, Exec = 1, All = 2 };

// ---------------------------------------------------------------- the reply

namespace detail {
struct ConsentReplyShared;
}

// The sending side of one question's yes/no answer. Dropping it unanswered
// tells the asker no answer will come.
class ConsentReplySender {
public:
    ConsentReplySender() = default;
    explicit ConsentReplySender(std::shared_ptr<detail::ConsentReplyShared> s) : s_(std::move(s)) {}
    ConsentReplySender(ConsentReplySender&&) noexcept = default;
    ConsentReplySender& operator=(ConsentReplySender&& o) noexcept;
    ConsentReplySender(const ConsentReplySender&) = delete;
    ConsentReplySender& operator=(const ConsentReplySender&) = delete;
    ~ConsentReplySender();

    // Delivers the answer; a question that stopped waiting ignores it.
    void send(bool allow);
    class Watch;
    // A handle that outlives a move of the sender: see `Watch`.
    Watch watch() const;
    explicit operator bool() const noexcept { return s_ != nullptr; }

private:
    std::shared_ptr<detail::ConsentReplyShared> s_;
};

// Observes whether the asker still waits.
class ConsentReplySender::Watch {
public:
    explicit Watch(std::shared_ptr<detail::ConsentReplyShared> s) : s_(std::move(s)) {}
    // True once the asker stopped waiting (answered, timed out or gone).
    bool abandoned() const;
    // Runs `f` once when the asker stops waiting; at once, on this thread,
    // when it already has. Never runs `f` under a lock of ours.
    void on_abandon(std::function<void()> f);

private:
    std::shared_ptr<detail::ConsentReplyShared> s_;
};

// ---------------------------------------------------------------- the queue

// One question on the queue towards the window.
struct ConsentAsk {
    std::string kind;     // "exec" or "fs_write"
    std::string summary;  // one line for the owner
    ConsentReplySender reply;
};

// The unbounded queue of questions (core/base/unbounded_queue.hpp). It
// counts as closed for the receiver once every sender is gone; a question
// sent after the receiver is gone comes back to its asker.
using ConsentQueueSender = UnboundedSender<ConsentAsk>;
using ConsentQueueReceiver = UnboundedReceiver<ConsentAsk>;
using ConsentQueue = UnboundedQueue<ConsentAsk>;

// A new queue; its receiver is woken on `ex`.
ConsentQueue make_consent_queue(const boost::asio::any_io_executor& ex);

// ---------------------------------------------------------------- the state

// The process's one consent policy, shared by the window's commands and every
// device session; the device tools ask it through ConsentGate.
class ConsentState : public ConsentGate {
public:
    explicit ConsentState(ConsentMode mode) : mode_(static_cast<uint8_t>(mode)) {}

    // Single atomic bytes: written by exchange, read without a lock.
    uint8_t mode_byte() const noexcept { return mode_.load(); }
    void store_mode(ConsentMode m) noexcept { mode_.exchange(static_cast<uint8_t>(m)); }
    bool deny_on() const noexcept { return deny_.load(); }
    void store_deny(bool on) noexcept { deny_.exchange(on); }

    // How long a question waits for its answer (120 s); tests shorten it.
    std::chrono::nanoseconds reply_timeout() const noexcept { return std::chrono::nanoseconds(timeout_ns_.load()); }
    void set_reply_timeout(std::chrono::nanoseconds d) noexcept { timeout_ns_.store(d.count()); }

    // The lock is held only to copy or replace the sender.
    void install(ConsentQueueSender sender);
    ConsentQueueSender channel() const;

    // Succeeds when the owner allows (or no asking is needed); otherwise
    // throws varnel::Error with the one decline text for `kind`.
    boost::asio::awaitable<void> ask(std::string kind, std::string summary) override;

private:
    std::atomic<uint8_t> mode_;
    std::atomic<bool> deny_{false};
    std::atomic<int64_t> timeout_ns_{std::chrono::nanoseconds(std::chrono::seconds(120)).count()};
    mutable std::mutex m_;
    ConsentQueueSender window_channel_;
};

std::shared_ptr<ConsentState> new_consent_state(ConsentMode mode);
std::optional<ConsentMode> parse_consent_mode(std::string_view text);
void set_consent_mode(ConsentState& state, ConsentMode mode);
void set_consent_deny_flag(ConsentState& state, bool on);
// Replaces (and drops) the sender held before.
void install_consent_channel(ConsentState& state, ConsentQueueSender sender);
// True when the current mode asks before calls of `kind`.
bool consent_needed(const ConsentState& state, std::string_view kind);
bool consent_deny_on(const ConsentState& state);

// "unknown permission mode \"...\"": the refusal of the `set_consent` command.
std::string unknown_permission_mode_text(std::string_view given);

}  // namespace varnel::core::session
