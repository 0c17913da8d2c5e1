/*
 * Gives the page notifications, link opening and a JSON fetch, and registers them as commands.
 * Text for a notification is cleaned first and then shown from the blocking pool. Urls must pass
 * an https prefix test before anything is opened or fetched; a refused link throws, while a
 * refused fetch answers null.
 */
#include "desktop/commands/services.hpp"

#include <boost/asio/post.hpp>

#include "core/base/runtime.hpp"
#include "core/tools/find/find.hpp"
#include "desktop/commands/commands.hpp"
#include "desktop/platform/fetch.hpp"
#include "desktop/platform/programs.hpp"
#include "desktop/platform/notify.hpp"
#include "protocol/error.hpp"
#include "protocol/utf8.hpp"

namespace varnel::desktop::inline commands {

namespace asio = boost::asio;

namespace {

constexpr size_t kNotificationChars = 200;
constexpr auto kSeatsLimit = std::chrono::seconds(8);
// A seat board is a few kilobytes; a server that sends more is not one.
constexpr size_t kSeatsBodyLimit = size_t{4} << 20;

// Covers C0, DEL and C1: 0x0A and 0x85 match, while the space 0x20 and the no-break space 0xA0 do
// not.
bool is_control(uint32_t c) { return c <= 0x1F || (c >= 0x7F && c <= 0x9F); }

}  // namespace

// decode_utf8 moves `i` forward, so the loop has no step of its own. Dropped characters don't
// count towards the limit: "a\nb" becomes "ab" with `kept` at 2.
std::string notification_text(std::string_view text) {
    std::string out;
    size_t kept = 0;
    for (size_t i = 0; i < text.size() && kept < kNotificationChars;) {
        uint32_t c = protocol::decode_utf8(text, i);
        if (is_control(c)) continue;
        protocol::append_utf8(out, c);
        ++kept;
    }
    return out;
}

void notify(std::string title, std::string body, bool sound) {
    // The notification server is asked over synchronous D-Bus calls: keep
    // them off the main thread; the page is not told how it went.
    asio::post(core::blocking_pool(), [t = notification_text(title), b = notification_text(body), sound] {
        platform::show_notification(t, b, sound);
    });
}

void open_url(std::string url) {
    if (!url.starts_with("https://")) throw Error("only https links open");
    platform::open_with_shell(url);
}

asio::awaitable<json::Value> seats(std::string url) { co_return co_await seats_within(std::move(url), kSeatsLimit); }

asio::awaitable<json::Value> seats_within(std::string url, std::chrono::milliseconds limit) {
    if (!url.starts_with("https://")) co_return json::Value();
    auto fetch = [url = std::move(url), limit]() -> json::Value {
        try {
            std::string body;
            long status = platform::fetch_https(url, platform::FetchLimits{limit, 10}, false,
                                                [&body](std::string_view piece) {
                                                    // Comparing with the room left avoids overflow, and
                                                    // `body` never exceeds the limit, so the subtraction
                                                    // cannot wrap. With 4194000 bytes held, 304 more fit
                                                    // and a piece of 305 throws, which the catch below
                                                    // turns into null.
                                                    if (piece.size() > kSeatsBodyLimit - body.size())
                                                        throw Error("answer larger than 4 MiB");
                                                    body.append(piece);
                                                });
            if (status < 200 || status > 299) return json::Value();
            // Invalid UTF-8 is made valid before parsing; a parse error also ends as null.
            return json::parse(protocol::lossy_utf8(body));
        } catch (const std::exception&) {
            return json::Value();  // the page shows nothing rather than an error
        }
    };
    co_return co_await core::run_blocking(std::move(fetch));
}

// Only seats waits for a result from the pool, so it alone is a task.
void add_service_commands(CommandTable& table) {
    table.at_once("notify", {"title", "body", "sound"}, notify);
    table.at_once("open_url", {"url"}, open_url);
    table.task("seats", {"url"}, seats);
    table.at_once("installer_code", {}, installer_code);
}

}  // namespace varnel::desktop::commands
