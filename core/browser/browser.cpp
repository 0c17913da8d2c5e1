/*
 * Runs one named browser tool per call and turns its outcome into a JSON answer or a thrown Error.
 * The dispatcher at the end obtains the shared session first, then hands it with the arguments to
 * one handler and awaits it. Handlers that act on an element take its ref, ask for its centre and
 * tag, and send input to that point. Where the action may change the page, they wait for it and
 * answer with a fresh reading; otherwise a short text or the picture is the answer. No state is
 * kept here between calls.
 */
#include "core/browser/browser.hpp"

#include "core/browser/devtools_commands.hpp"
#include "core/browser/browser_launch.hpp"
#include "core/browser/page_reading.hpp"
#include "protocol/error.hpp"
#include "protocol/utf8.hpp"

namespace varnel::core::inline browser {

namespace asio = boost::asio;
using Session = std::shared_ptr<BrowserSession>;

namespace {

constexpr const char* kRefRequired = "ref (the element's number from browser_read) is required";

json::Value text_answer(std::string text) {
    json::Value answer = json::Value::object();
    answer["text"] = std::move(text);
    return answer;
}

// Only a JSON true counts: a missing key, the string "true" or the number 1 all read as false and
// raise no error.
bool is_true(const json::Value& arguments, std::string_view key) {
    const json::Value* v = arguments.get(key);
    return v && v->is_bool() && v->as_bool();
}

asio::awaitable<void> press_delete(Session session) { co_await press_key(session, "Delete", "Delete", 46, ""); }
asio::awaitable<void> press_enter(Session session) { co_await press_key(session, "Enter", "Enter", 13, "\r"); }

// `arguments` is a reference into the caller's coroutine frame, so this must be awaited there and
// never started detached; the same holds for the click and type handlers.
asio::awaitable<json::Value> browser_open(Session session, const json::Value& arguments) {
    const json::Value* given = arguments.get("url");
    std::string_view text = given && given->is_string() ? protocol::trim_unicode_space(given->as_string()) : "";
    if (text.empty()) throw Error("url is required");
    std::string address = text.find("://") != std::string_view::npos ? std::string(text) : "https://" + std::string(text);
    if (!address.starts_with("http://") && !address.starts_with("https://") && !address.starts_with("file://"))
        throw Error("only http, https and file links can be opened");
    json::Value params = json::Value::object();
    params["url"] = address;
    json::Value result = co_await cdp_page_call(session, "Page.navigate", std::move(params));
    // Page.navigate can answer normally although the load failed, for instance on an unknown host;
    // the failure then shows only in errorText.
    const json::Value* error = result.get("errorText");
    if (error && error->is_string() && !error->as_string().empty())
        throw Error("could not open " + address + ": " + error->as_string());
    co_await wait_for_page(session);
    co_return co_await read_page(session, std::nullopt);
}

asio::awaitable<json::Value> browser_click(Session session, const json::Value& arguments) {
    auto ref = browser_arg_ref(arguments);
    if (!ref) throw Error(kRefRequired);
    ElementCenter at = co_await element_center(session, *ref);
    // Checked before the click is sent, because picking an option goes through the script that
    // browser_type uses.
    if (at.tag == "select")
        throw Error("[" + std::to_string(*ref) +
                    "] is a drop-down list: use browser_type with the option's text instead of clicking it");
    co_await click_at(session, at.x, at.y);
    co_await wait_for_page(session);
    co_return co_await read_page(session, std::nullopt);
}

// Picks the first option whose trimmed text is the wanted text, else the
// first whose lower-case text contains it or whose value equals it (one
// pass), and fires "input" then "change" as a user's pick would.
std::string option_picking_script(uint64_t ref, const std::string& wanted) {
    std::string want;
    // Written as a JSON string literal, so quotes and backslashes in the wanted text stay data
    // inside the script: a"b becomes "a\"b".
    json::write_string(want, wanted);
    // With the options "Red wine" and "Red", the text "Red" picks the second by exact match, while
    // "red" falls to the second search and picks "Red wine". An empty text takes an option with
    // blank text, else the first one.
    return numbered_element_script(
        ref, "const want = " + want +
                 "; const options = Array.from(e.options);"
                 " let o = options.find(function (x) { return x.text.trim() === want; });"
                 " if (!o) o = options.find(function (x) {"
                 " return x.text.trim().toLowerCase().includes(want.toLowerCase()) || x.value === want; });"
                 " if (!o) return 'none';"
                 " e.value = o.value;"
                 " e.dispatchEvent(new Event('input', {bubbles: true}));"
                 " e.dispatchEvent(new Event('change', {bubbles: true}));"
                 " return o.text;");
}

asio::awaitable<json::Value> browser_type(Session session, const json::Value& arguments) {
    auto ref = browser_arg_ref(arguments);
    if (!ref) throw Error(kRefRequired);
    const json::Value* given = arguments.get("text");
    // A missing or non-string text counts as empty, which is allowed: without "append" the call
    // then just clears the field.
    const std::string text = given && given->is_string() ? given->as_string() : std::string();
    const bool enter = is_true(arguments, "enter");
    ElementCenter at = co_await element_center(session, *ref);

    // A drop-down is finished here without click or keys, so "enter" and "append" have no effect
    // on it.
    if (at.tag == "select") {
        json::Value picked = co_await cdp_evaluate(session, option_picking_script(*ref, text));
        if (picked.is_string() && picked.as_string() == "none")
            throw Error("no option named " + json::quote_debug(text) + " in [" + std::to_string(*ref) +
                        "]; browser_read lists its options");
        co_await wait_for_page(session);
        co_return text_answer("picked " + (picked.is_string() ? picked.as_string() : std::string()));
    }

    // The click must come first: it moves the focus to the element, and the key presses and
    // inserted text below go to whatever has the focus.
    co_await click_at(session, at.x, at.y);
    // Replacing means selecting the whole content and deleting it; with "append" the text goes in
    // where the click left the caret.
    if (!is_true(arguments, "append")) {
        try {
            co_await cdp_evaluate(session, numbered_element_script(*ref, R"js(if (!e) return;
 if (e.select) { e.select(); return; }
 const r = document.createRange(); r.selectNodeContents(e);
 const s = window.getSelection(); s.removeAllRanges(); s.addRange(r);)js"));
        } catch (const Error&) {
            // Delete still clears what the click put the caret in.
        }
        co_await press_delete(session);
    }
    if (!text.empty()) {
        json::Value params = json::Value::object();
        params["text"] = text;
        co_await cdp_page_call(session, "Input.insertText", std::move(params));
    }
    // Enter may submit a form or load another page, so this path waits and returns the page as it
    // then stands.
    if (enter) {
        co_await press_enter(session);
        co_await wait_for_page(session);
        co_return co_await read_page(session, std::nullopt);
    }
    co_return text_answer("typed into [" + std::to_string(*ref) + "]");
}

asio::awaitable<json::Value> browser_screenshot(Session session) {
    json::Value params = json::Object{{"format", "jpeg"}, {"quality", 60}};
    json::Value result = co_await cdp_page_call(session, "Page.captureScreenshot", std::move(params));
    // Points into `result`, which must stay alive until the string is moved out below; an answer
    // that is no object ends in the same error as one without data.
    json::Value* data = result.if_object() ? result.as_object().find("data") : nullptr;
    if (!data || !data->is_string()) throw Error("no picture came back");
    json::Value answer = json::Value::object();
    answer["base64"] = std::move(*data);  // the browser's base64, untouched
    answer["media_type"] = "image/jpeg";
    co_return answer;
}

}  // namespace

// Both parameters are taken by value so that the coroutine frame owns them: the handlers'
// references stay valid across every suspension.
asio::awaitable<json::Value> run_browser_tool(std::string name, json::Value arguments) {
    if (name == "browser_close") {
        co_await close_browser();
        co_return text_answer("browser closed");
    }
    // Before any argument check: a start failure is the answer whatever was asked.
    Session session = co_await ensure_browser();
    if (name == "browser_open") co_return co_await browser_open(session, arguments);
    // The one tool that passes a scroll argument on; the other readings give none.
    if (name == "browser_read") co_return co_await read_page(session, browser_arg_scroll(arguments));
    if (name == "browser_type") co_return co_await browser_type(session, arguments);
    if (name == "browser_click") co_return co_await browser_click(session, arguments);
    if (name == "browser_screenshot") co_return co_await browser_screenshot(session);
    throw Error("unknown browser tool " + name);
}

}  // namespace varnel::core::browser
