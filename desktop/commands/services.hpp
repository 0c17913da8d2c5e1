#pragma once
// Small desktop services for the page: notifications, opening https links,
// fetching a small JSON document, and the invite code in the installer's name.
//
// Threads: notify, open_url and installer_code answer at once on the main
// thread (notify hands its D-Bus calls to the blocking pool and does not wait
// for them); seats is a task whose fetch runs on the blocking pool.
#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "protocol/json.hpp"

namespace varnel::desktop::inline commands {

// Control characters dropped (not replaced), then the first 200 characters kept.
std::string notification_text(std::string_view text);

void notify(std::string title, std::string body, bool sound);

// Only "https://" links (exactly so) open: "only https links open".
void open_url(std::string url);

// The JSON document at an https `url`: 2xx only, the whole body one value
// with only white space around it. Null for anything else, never an error.
// The body is held in memory up to 4 MiB; the fetch stops past that (null),
// and the whole exchange is bounded by 8 s.
boost::asio::awaitable<json::Value> seats(std::string url);
boost::asio::awaitable<json::Value> seats_within(std::string url, std::chrono::milliseconds limit);

// The code in "Setup-ab12cd34"-like installer names, read once from
// installer-name.txt in the application's folder (deleted once read):
// "AB12-CD34", or none.
std::optional<std::string> installer_code();
// The code in one installer name, or none.
std::optional<std::string> invite_code_in(std::string_view installer_name);

}  // namespace varnel::desktop::commands
