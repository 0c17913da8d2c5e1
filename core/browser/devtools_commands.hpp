#pragma once
// DevTools commands on a connected browser (core/browser/devtools.hpp), and
// the page actions built on them.
//
// Threads: any number of commands may be in flight on one session at once,
// from any thread of the runtime; replies are told apart by id.
#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "core/browser/devtools.hpp"
#include "protocol/json.hpp"

namespace varnel::core::inline browser {

// How long one command waits for its reply.
inline constexpr std::chrono::seconds kCommandTimeout{30};

// Sends one command (to the page when `page_session` is given) and gives the
// reply's "result" (null when it has none). Fails with the reply's error
// message ("browser error" when it has none), "the browser was closed" at once
// when the connection has ended, or "the browser did not answer in time".
boost::asio::awaitable<json::Value> cdp_call(std::shared_ptr<BrowserSession> session, std::string method,
                                             json::Value params, std::optional<std::string> page_session);

// A command for the page: attaches first when no page is attached yet, and
// attaches again and resends once when the failure names the session or the
// target (the page went away).
boost::asio::awaitable<json::Value> cdp_page_call(std::shared_ptr<BrowserSession> session, std::string method,
                                                  json::Value params);

// Evaluates one script expression in the page, awaiting a promise, and gives
// its value as JSON (null when it has none). A script that throws fails with
// "page script failed: {}".
boost::asio::awaitable<json::Value> cdp_evaluate(std::shared_ptr<BrowserSession> session, std::string expression);

// Lets a navigation or a click settle: polls document.readyState until it is
// "complete", starting no check after 20 s. Never fails.
boost::asio::awaitable<void> wait_for_page(std::shared_ptr<BrowserSession> session);

// One left click at (x, y), in CSS pixels of the viewport.
boost::asio::awaitable<void> click_at(std::shared_ptr<BrowserSession> session, double x, double y);

// One key press: keyDown (with `text`, even when empty), then keyUp.
boost::asio::awaitable<void> press_key(std::shared_ptr<BrowserSession> session, std::string key, std::string code,
                                       uint32_t virtual_key, std::string text);

// The tool argument "scroll", trimmed; none when missing, empty or not a text.
std::optional<std::string> browser_arg_scroll(const json::Value& arguments);
// The tool argument "ref" when it is a JSON integer that fits 64 bits
// unsigned; 3.0, "3" and -1 are none.
std::optional<uint64_t> browser_arg_ref(const json::Value& arguments);

}  // namespace varnel::core::browser
