/*
 * Keeps the window's unanswered consent questions and moves questions from the queue to the
 * window. The forwarder takes one question at a time, stores its reply sender under a fresh id,
 * then emits the event; the window's answer returns through consent_reply, which takes the sender
 * out and uses it. Taking removes the entry, so a second answer to the same id finds nothing.
 */
#include "core/session/app_services.hpp"

namespace varnel::core::inline session {

void PendingConsents::insert(uint64_t id, ConsentReplySender reply) {
    ConsentReplySender old;
    {
        std::lock_guard lk(m_);
        auto [it, fresh] = map_.try_emplace(id);
        old = std::move(it->second);
        it->second = std::move(reply);
    }
    // `old` is dropped here, outside the lock.
}

std::optional<ConsentReplySender> PendingConsents::take(uint64_t id) {
    std::lock_guard lk(m_);
    auto it = map_.find(id);
    if (it == map_.end()) return std::nullopt;
    std::optional<ConsentReplySender> s(std::move(it->second));
    map_.erase(it);
    return s;
}

bool PendingConsents::contains(uint64_t id) const {
    std::lock_guard lk(m_);
    return map_.count(id) != 0;
}

size_t PendingConsents::size() const {
    std::lock_guard lk(m_);
    return map_.size();
}

void consent_reply(PendingConsents& pending, uint64_t id, bool allow) {
    if (auto s = pending.take(id)) s->send(allow);
}

boost::asio::awaitable<void> consent_forwarder(ConsentQueueReceiver questions, std::shared_ptr<PendingConsents> pending,
                                               std::shared_ptr<UiEvents> app) {
    uint64_t counter = 0;
    std::weak_ptr<PendingConsents> weak = pending;
    for (;;) {
        std::optional<ConsentAsk> ask = co_await questions.receive();
        if (!ask) co_return;
        const uint64_t id = ++counter;
        // Must come before the move below: a watch made from a moved-from sender has no shared
        // state and would run its callback at once.
        auto watch = ask->reply.watch();
        pending->insert(id, std::move(ask->reply));
        // Registered after the insert: an asker that has already gone removes
        // the entry at once.
        watch.on_abandon([weak, id] {
            // Held weakly because the map owns the sender, the sender its shared state, and that
            // state this callback; a strong pointer would close a cycle.
            if (auto p = weak.lock()) p->take(id);
        });
        json::Object request;
        request.set("id", json::Value(id));
        request.set("summary", json::Value(std::move(ask->summary)));
        request.set("tool", json::Value(std::move(ask->kind)));
        try {
            app->emit_ui_event("varnel-consent", json::Value(std::move(request)));
        } catch (...) {
            // Emitting has no outcome the forwarder acts on.
        }
    }
}

}  // namespace varnel::core::session
