#pragma once
// DevTools commands on a connected browser (core/browser/devtools.hpp).
//
// Threads: any number of commands may be in flight on one session at once,
// from any thread of the runtime; replies are told apart by id.
#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "core/browser/devtools.hpp"
#include "protocol/json.hpp"

namespace varnel::core {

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

}  // namespace varnel::core
