/*
 * Sends DevTools commands over a connected session and pairs each one with its reply by id. A
 * command registers a slot, hands its text to the writer's queue and suspends until the reader
 * fills the slot, the connection ends or the time runs out. Page commands go the same way with the
 * stored page session id added, and attach_page supplies that id when there is none or the browser
 * refused the old one.
 */
#include "core/browser/commands.hpp"

#include <boost/asio/this_coro.hpp>

#include "protocol/error.hpp"

namespace varnel::core {

namespace asio = boost::asio;

namespace {

bool names_session_or_target(const std::string& text) {
    std::string lower = text;
    for (auto& c : lower)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return lower.find("session") != std::string::npos || lower.find("target") != std::string::npos;
}

std::optional<std::string> page_session_of(BrowserSession& session) {
    std::lock_guard lock(session.page_mutex);
    return session.page_session;
}

}  // namespace

asio::awaitable<json::Value> cdp_call(std::shared_ptr<BrowserSession> session, std::string method, json::Value params,
                                      std::optional<std::string> page_session) {
    const uint64_t id = session->next_id.fetch_add(1);
    json::Object message{{"id", id}, {"method", std::move(method)}};
    message.set("params", std::move(params));
    if (page_session) message.set("sessionId", std::move(*page_session));
    std::string text = json::to_string(json::Value(std::move(message)));

    // The entry goes in before the text leaves, so an immediate reply finds it.
    auto slot = std::make_shared<ReplySlot>(co_await asio::this_coro::executor);
    {
        PendingReplies& pending = *session->pending_replies;
        std::lock_guard lock(pending.mutex);
        // The reader sets this flag and closes all slots under the same lock, so a command either
        // sees the flag here or has its slot closed; it cannot be left waiting out the timeout on
        // a dead connection.
        if (pending.ended) throw Error("the browser was closed");
        pending.slots[id] = slot;  // an older entry under this id is dropped
    }
    if (!session->writer_queue->send(std::move(text))) throw Error("the browser was closed");

    switch (co_await slot->wait(std::chrono::steady_clock::now() + kCommandTimeout)) {
    case ReplySlot::Outcome::Closed:
        throw Error("the browser was closed");
    case ReplySlot::Outcome::TimedOut:
        throw Error("the browser did not answer in time");
    case ReplySlot::Outcome::Reply:
        break;
    }
    json::Value reply = slot->take();
    json::Object* fields = reply.if_object();
    if (const json::Value* error = fields->find("error")) {
        const json::Value* text_of = error->get("message");
        throw Error(text_of && text_of->is_string() ? text_of->as_string() : "browser error");
    }
    json::Value* result = fields->find("result");
    co_return result ? std::move(*result) : json::Value();
}

asio::awaitable<json::Value> cdp_page_call(std::shared_ptr<BrowserSession> session, std::string method,
                                           json::Value params) {
    if (auto page = page_session_of(*session)) {
        try {
            // Method and params are copied, not moved, because the second try below needs them
            // again.
            co_return co_await cdp_call(session, method, params, std::move(page));
        } catch (const Error& e) {
            // Other failures pass through: neither "the browser was closed" nor "the browser did
            // not answer in time" holds one of the two words, so a command that timed out is not
            // sent twice.
            if (!names_session_or_target(e.message())) throw;
        }
    }
    // No page yet, or the page went away: attach once and send once more.
    co_await attach_page(session);
    co_return co_await cdp_call(session, std::move(method), std::move(params), page_session_of(*session));
}

}  // namespace varnel::core
