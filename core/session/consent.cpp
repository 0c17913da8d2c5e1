/*
 * Decides whether a call needs the owner's yes and waits for it. ConsentState::ask checks the mode
 * and the deny flag, puts a question on the queue and then waits on a one-slot channel. The
 * sender, its watch, the timer and the asking coroutine share that channel through one
 * ConsentReplyShared, so whichever outcome is written first wins and later ones find the slot
 * full. When the wait ends, the abandon callback lets the holder of the sender drop it.
 */
#include "core/session/consent.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "protocol/ascii.hpp"
#include "protocol/error.hpp"
#include "protocol/json.hpp"
#include "protocol/utf8.hpp"

namespace asio = boost::asio;

namespace varnel::core::inline session {

// ---------------------------------------------------------------- the reply

namespace detail {

struct ConsentReplyShared {
    explicit ConsentReplyShared(const asio::any_io_executor& ex) : chan(ex, 1) {}

    // Carries exactly one outcome: the answer, the sender's drop, or the
    // time-out; whichever comes first fills the one slot.
    asio::experimental::concurrent_channel<void(boost::system::error_code, bool)> chan;

    // Guards the two fields below; the channel does its own locking.
    std::mutex m;
    bool abandoned = false;
    std::function<void()> on_abandon;

    // Called once by the asker when it stops waiting, for whatever reason.
    void abandon() {
        std::function<void()> f;
        {
            std::lock_guard lk(m);
            if (abandoned) return;
            abandoned = true;
            f = std::move(on_abandon);
            on_abandon = nullptr;
        }
        // Run after the lock is released, since the callback may take other locks, such as the one
        // in PendingConsents.
        if (f) f();
    }
};

}  // namespace detail

// Moves the old state into a local first, so that its destructor tells the replaced question's
// asker that no answer will come. A defaulted assignment would release the pointer silently and
// leave that asker waiting for the time-out.
ConsentReplySender& ConsentReplySender::operator=(ConsentReplySender&& o) noexcept {
    if (this != &o) {
        ConsentReplySender old(std::move(*this));
        s_ = std::move(o.s_);
    }
    return *this;
}

ConsentReplySender::~ConsentReplySender() {
    // Dropped unanswered: the asker stops waiting at once.
    if (s_) s_->chan.try_send(asio::error::broken_pipe, false);
}

void ConsentReplySender::send(bool allow) {
    if (!s_) return;
    s_->chan.try_send(boost::system::error_code{}, allow);
    // Emptied so that the destructor has nothing left to report and a second send does nothing.
    s_.reset();
}

ConsentReplySender::Watch ConsentReplySender::watch() const { return Watch(s_); }

bool ConsentReplySender::Watch::abandoned() const {
    if (!s_) return true;
    std::lock_guard lk(s_->m);
    return s_->abandoned;
}

void ConsentReplySender::Watch::on_abandon(std::function<void()> f) {
    if (!s_) {
        f();
        return;
    }
    {
        std::lock_guard lk(s_->m);
        // Checked and stored under one lock, so abandon() either finds the callback or has already
        // set the flag; the callback cannot be lost between the two.
        if (!s_->abandoned) {
            s_->on_abandon = std::move(f);
            return;
        }
    }
    f();
}

// ---------------------------------------------------------------- the queue

ConsentQueue make_consent_queue(const asio::any_io_executor& ex) { return make_unbounded_queue<ConsentAsk>(ex); }

// ---------------------------------------------------------------- the state

void ConsentState::install(ConsentQueueSender sender) {
    ConsentQueueSender old;
    {
        std::lock_guard lk(m_);
        old = std::move(window_channel_);
        window_channel_ = std::move(sender);
    }
    // `old` is dropped here, outside the lock.
}

ConsentQueueSender ConsentState::channel() const {
    std::lock_guard lk(m_);
    // Returns a copy, so the caller sends without holding the lock.
    return window_channel_;
}

std::shared_ptr<ConsentState> new_consent_state(ConsentMode mode) { return std::make_shared<ConsentState>(mode); }

std::optional<ConsentMode> parse_consent_mode(std::string_view text) {
    text = protocol::trim_unicode_space(text);
    // Spaces around the word and ASCII case do not matter: " Ask-All " gives All. Blank text gives
    // Off, while an unknown word gives none.
    const std::string t = protocol::ascii_lower(text);
    if (t.empty() || t == "off" || t == "skip") return ConsentMode::Off;
    if (t == "exec" || t == "ask-exec") return ConsentMode::Exec;
    if (t == "all" || t == "ask-all") return ConsentMode::All;
    return std::nullopt;
}

void set_consent_mode(ConsentState& state, ConsentMode mode) { state.store_mode(mode); }
void set_consent_deny_flag(ConsentState& state, bool on) { state.store_deny(on); }
void install_consent_channel(ConsentState& state, ConsentQueueSender sender) { state.install(std::move(sender)); }

bool consent_needed(const ConsentState& state, std::string_view kind) {
    switch (state.mode_byte()) {
        case 1: return kind == "exec";
        case 2: return kind == "exec" || kind == "fs_write";
        default: return false;  // off, and any value out of range
    }
}

bool consent_deny_on(const ConsentState& state) { return state.deny_on(); }

std::string unknown_permission_mode_text(std::string_view given) {
    return "unknown permission mode " + json::quote_debug(given);
}

asio::awaitable<void> ConsentState::ask(std::string kind, std::string summary) {
    // The mode comes first: a kind it does not ask about passes even while the deny flag is on.
    if (!consent_needed(*this, kind)) co_return;
    if (consent_deny_on(*this)) throw Error(consent_decline_text(kind));
    ConsentQueueSender channel = this->channel();
    if (!channel) throw Error(consent_decline_text(kind));

    auto ex = co_await asio::this_coro::executor;
    auto reply = std::make_shared<detail::ConsentReplyShared>(ex);
    // However this wait ends (answer, time-out, cancellation, or this frame
    // being destroyed with its session), the question is forgotten.
    struct Forget {
        std::shared_ptr<detail::ConsentReplyShared> r;
        ~Forget() { r->abandon(); }
    } forget{reply};

    // A true result means the question could not be queued.
    if (channel.send(ConsentAsk{kind, std::move(summary), ConsentReplySender(reply)})) {
        throw Error(consent_decline_text(kind));  // the forwarder has ended
    }
    // Gives up this copy of the sender before the wait; otherwise a waiting question would keep a
    // replaced queue open for its receiver.
    channel = ConsentQueueSender();

    asio::steady_timer timer(ex);
    timer.expires_after(reply_timeout());
    // The handler owns a share of the reply, so it may still run after this frame is gone. A
    // cancelled timer arrives with an error and writes nothing.
    timer.async_wait([reply](boost::system::error_code ec) {
        if (!ec) reply->chan.try_send(asio::error::timed_out, false);
    });
    // The error comes back as a value, so a time-out, a dropped sender and a plain no all meet in
    // the one test below.
    auto [ec, allow] = co_await reply->chan.async_receive(asio::as_tuple(asio::use_awaitable));
    timer.cancel();
    if (ec || !allow) throw Error(consent_decline_text(kind));
}

}  // namespace varnel::core::session
