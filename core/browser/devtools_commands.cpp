/*
 * Turns browser actions into DevTools commands and waits for their replies. cdp_call is the base:
 * it numbers a command, leaves a slot for the reader, queues the text for the writer and unpacks
 * the reply. cdp_page_call adds the page's session id and recovers once from a lost page. Script
 * evaluation, clicks and keys are built on that, and the wait for a loaded page polls through
 * evaluation. The two argument readers at the end stand apart and touch no session.
 */
#include "core/browser/devtools_commands.hpp"

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "protocol/ascii.hpp"
#include "protocol/error.hpp"
#include "protocol/utf8.hpp"

namespace varnel::core::inline browser {

namespace asio = boost::asio;

namespace {

// Decides by the wording of the error whether attaching again can help. Case is ignored, so
// "Session not found" and "no such target" both match.
bool names_session_or_target(const std::string& text) {
    const std::string lower = protocol::ascii_lower(text);
    return lower.find("session") != std::string::npos || lower.find("target") != std::string::npos;
}

// Hands out a copy taken under the lock, since another command may attach and replace the id while
// the caller is suspended.
std::optional<std::string> page_session_of(BrowserSession& session) {
    std::lock_guard lock(session.page_mutex);
    return session.page_session;
}

asio::awaitable<void> sleep_for(std::chrono::steady_clock::duration d) {
    asio::steady_timer timer(co_await asio::this_coro::executor, d);
    co_await timer.async_wait(asio::use_awaitable);
}

// Accepts null for `v`, so a lookup that found nothing can be passed straight in. The pointer
// leads into `v` and is good only while that value lives unchanged.
const std::string* string_member(const json::Value* v, std::string_view key) {
    const json::Value* m = v ? v->get(key) : nullptr;
    return m ? m->if_string() : nullptr;
}

}  // namespace

asio::awaitable<json::Value> cdp_call(std::shared_ptr<BrowserSession> session, std::string method, json::Value params,
                                      std::optional<std::string> page_session) {
    // The counter is atomic, so commands sent at once from several threads get different ids and
    // cannot take each other's replies.
    const uint64_t id = session->next_id.fetch_add(1);
    json::Object message{{"id", id}, {"method", std::move(method)}};
    message.set("params", std::move(params));
    if (page_session) message.set("sessionId", std::move(*page_session));
    std::string text = json::to_string(json::Value(std::move(message)));

    // The entry goes in before the text leaves, so an immediate reply finds it.
    auto slot = std::make_shared<CdpReplySlot>(co_await asio::this_coro::executor);
    {
        CdpPendingReplies& pending = *session->pending_replies;
        std::lock_guard lock(pending.mutex);
        // Checked under the lock that the reader holds while it sets the flag and closes the
        // slots: an entry added before that is closed with the rest, and one that comes later is
        // refused here.
        if (pending.ended) throw Error("the browser was closed");
        pending.slots[id] = slot;  // an older entry under this id is dropped
    }
    // The session is held by this coroutine, so its destructor cannot have finished the queue; a
    // refusal means the connection has ended.
    if (!session->writer_queue->send(std::move(text))) throw Error("the browser was closed");

    switch (co_await slot->wait(std::chrono::steady_clock::now() + kCommandTimeout)) {
    case CdpReplySlot::Outcome::Closed:
        throw Error("the browser was closed");
    case CdpReplySlot::Outcome::TimedOut:
        throw Error("the browser did not answer in time");
    case CdpReplySlot::Outcome::Reply:
        break;
    }
    json::Value reply = slot->take();
    json::Object* fields = reply.if_object();
    if (const json::Value* error = fields->find("error")) {
        const json::Value* text_of = error->get("message");
        throw Error(text_of && text_of->is_string() ? text_of->as_string() : "browser error");
    }
    json::Value* result = fields->find("result");
    // A reply without "result" gives null, not an error.
    co_return result ? std::move(*result) : json::Value();
}

asio::awaitable<json::Value> cdp_page_call(std::shared_ptr<BrowserSession> session, std::string method,
                                           json::Value params) {
    if (auto page = page_session_of(*session)) {
        try {
            co_return co_await cdp_call(session, method, params, std::move(page));
        } catch (const Error& e) {
            // co_await is not allowed inside a catch block, so the handler only filters and the
            // second try follows after it. A failure of that second try goes to the caller.
            if (!names_session_or_target(e.message())) throw;
        }
    }
    // No page yet, or the page went away: attach once and send once more.
    co_await attach_page(session);
    // The id is read again because attach_page has just stored a new one; the copy from above was
    // moved away and is stale.
    co_return co_await cdp_call(session, std::move(method), std::move(params), page_session_of(*session));
}

asio::awaitable<json::Value> cdp_evaluate(std::shared_ptr<BrowserSession> session, std::string expression) {
    // With awaitPromise a script that yields a promise is answered with its settled value, and
    // with returnByValue the value itself comes back as JSON instead of a handle to an object in
    // the page.
    json::Value params = json::Object{{"awaitPromise", true}, {"returnByValue", true}};
    params["expression"] = std::move(expression);
    json::Value result = co_await cdp_page_call(session, "Runtime.evaluate", std::move(params));
    // A script that throws still gets a normal DevTools reply, so cdp_call does not fail and the
    // exception must be looked for here.
    if (const json::Value* details = result.get("exceptionDetails")) {
        const std::string* why = string_member(details->get("exception"), "description");
        if (!why) why = string_member(details, "text");
        throw Error("page script failed: " + (why ? *why : std::string("error")));
    }
    // The value sits one level down: {"result": {"type": "number", "value": 3}} gives 3. An
    // expression that yields undefined has no "value" and gives null.
    json::Value* value = nullptr;
    if (json::Value* inner = result.if_object() ? result.as_object().find("result") : nullptr)
        value = inner->if_object() ? inner->as_object().find("value") : nullptr;
    co_return value ? std::move(*value) : json::Value();
}

asio::awaitable<void> wait_for_page(std::shared_ptr<BrowserSession> session) {
    using namespace std::chrono_literals;
    const auto began = std::chrono::steady_clock::now();
    co_await sleep_for(300ms);
    // Whole seconds: no check starts once 20 have passed. One check can take
    // a command's 30 s, so the whole wait may run longer.
    while (std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - began).count() < 20) {
        // Starts as true so that an Error from the evaluation, which skips the assignment, ends
        // the loop. Running out of time also returns normally, so callers cannot tell a settled
        // page from a slow one.
        bool complete = true;
        try {
            json::Value state = co_await cdp_evaluate(session, "document.readyState");
            complete = state.is_string() && state.as_string() == "complete";
        } catch (const Error&) {
            // A page that cannot be asked is as settled as it will get.
        }
        if (complete) break;
        co_await sleep_for(200ms);
    }
    co_await sleep_for(200ms);
}

asio::awaitable<void> click_at(std::shared_ptr<BrowserSession> session, double x, double y) {
    // Each event is awaited before the next is sent, which keeps the order move, press, release;
    // an error stops the rest.
    for (const char* type : {"mouseMoved", "mousePressed", "mouseReleased"}) {
        json::Value event = json::Object{{"clickCount", 1}, {"type", type}, {"x", x}, {"y", y}};
        // `type` is a plain char pointer, so the string_view is what makes this compare the text
        // and not the addresses.
        event["button"] = std::string_view(type) == "mouseMoved" ? "none" : "left";
        co_await cdp_page_call(session, "Input.dispatchMouseEvent", std::move(event));
    }
}

asio::awaitable<void> press_key(std::shared_ptr<BrowserSession> session, std::string key, std::string code,
                                uint32_t virtual_key, std::string text) {
    // The release is built first and copied, so both events name the same key; only the press
    // carries `text`, the characters to be typed. For Enter that could be key and code "Enter",
    // virtual key 13 and text "\r".
    json::Value up = json::Object{{"code", code}, {"key", key}, {"type", "keyUp"}, {"windowsVirtualKeyCode", virtual_key}};
    json::Value down = up;
    down["type"] = "keyDown";
    down["text"] = std::move(text);
    co_await cdp_page_call(session, "Input.dispatchKeyEvent", std::move(down));
    co_await cdp_page_call(session, "Input.dispatchKeyEvent", std::move(up));
}

// The word comes back trimmed but otherwise unchecked: "  down " gives "down", while a missing,
// non-string or blank argument gives none.
std::optional<std::string> browser_arg_scroll(const json::Value& arguments) {
    const json::Value* v = arguments.get("scroll");
    if (!v || !v->is_string()) return std::nullopt;
    std::string_view word = protocol::trim_unicode_space(v->as_string());
    if (word.empty()) return std::nullopt;
    return std::string(word);
}

// No conversion is tried: a number sent as text, such as "12", counts as no ref, and so does a
// negative one.
std::optional<uint64_t> browser_arg_ref(const json::Value& arguments) {
    const json::Value* v = arguments.get("ref");
    if (!v || !v->is_uint()) return std::nullopt;
    return v->as_uint();
}

}  // namespace varnel::core::browser
