#include "desktop/commands/services.hpp"

#include <boost/asio/post.hpp>
#include <fstream>
#include <iterator>

#include "core/base/runtime.hpp"
#include "core/tools/find/find.hpp"
#include "desktop/commands/commands.hpp"
#include "desktop/platform/fetch.hpp"
#include "desktop/platform/known_folders.hpp"
#include "desktop/platform/launch.hpp"
#include "desktop/platform/notify.hpp"
#include "protocol/error.hpp"
#include "protocol/utf8.hpp"

namespace varnel::desktop {

namespace asio = boost::asio;

namespace {

constexpr size_t kNotificationChars = 200;
constexpr auto kSeatsLimit = std::chrono::seconds(8);
// A seat board is a few kilobytes; a server that sends more is not one.
constexpr size_t kSeatsBodyLimit = size_t{4} << 20;

bool is_control(uint32_t c) { return c <= 0x1F || (c >= 0x7F && c <= 0x9F); }

bool ascii_alnum(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; }
char ascii_upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c; }

}  // namespace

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
        show_notification(t, b, sound);
    });
}

void open_url(std::string url) {
    if (!url.starts_with("https://")) throw Error("only https links open");
    open_with_shell(url);
}

asio::awaitable<json::Value> seats(std::string url) { co_return co_await seats_within(std::move(url), kSeatsLimit); }

asio::awaitable<json::Value> seats_within(std::string url, std::chrono::milliseconds limit) {
    if (!url.starts_with("https://")) co_return json::Value();
    auto fetch = [url = std::move(url), limit]() -> json::Value {
        try {
            std::string body;
            long status = fetch_https(url, FetchLimits{limit, 10}, false,
                                      [&body](std::string_view piece) {
                                          if (piece.size() > kSeatsBodyLimit - body.size())
                                              throw Error("answer larger than 4 MiB");
                                          body.append(piece);
                                      });
            if (status < 200 || status > 299) return json::Value();
            return json::parse(protocol::lossy_utf8(body));
        } catch (const std::exception&) {
            return json::Value();  // the page shows nothing rather than an error
        }
    };
    co_return co_await core::run_blocking(std::move(fetch));
}

std::optional<std::string> invite_code_in(std::string_view name) {
    name = protocol::trim_unicode_space(name);
    size_t at = std::string_view::npos;
    for (size_t i = 0; i + 5 <= name.size(); ++i) {
        bool match = true;
        for (size_t k = 0; k < 5 && match; ++k) match = ascii_lower(name[i + k]) == "setup"[k];
        if (match) {
            at = i + 5;
            break;
        }
    }
    if (at == std::string_view::npos) return std::nullopt;
    while (at < name.size() && (name[at] == ' ' || name[at] == '-' || name[at] == '_')) ++at;
    size_t end = at;
    while (end < name.size() && ascii_alnum(name[end])) ++end;
    if (end - at != 8) return std::nullopt;
    std::string code;
    for (size_t i = at; i < end; ++i) {
        if (i == at + 4) code += '-';
        code += ascii_upper(name[i]);
    }
    return code;
}

std::optional<std::string> installer_code() {
    std::filesystem::path file;
    try {
        file = app_data_folder() / "installer-name.txt";
    } catch (const Error&) {
        return std::nullopt;
    }
    std::ifstream in(file, std::ios::binary);
    if (!in) return std::nullopt;
    std::string text((std::istreambuf_iterator<char>(in)), {});
    if (in.bad() || !protocol::is_valid_utf8(text)) return std::nullopt;
    in.close();
    // Once read it is gone, whatever it held: the code is offered once.
    std::error_code ignored;
    std::filesystem::remove(file, ignored);
    return invite_code_in(text);
}

void add_service_commands(CommandTable& table) {
    table.at_once("notify", {"title", "body", "sound"}, notify);
    table.at_once("open_url", {"url"}, open_url);
    table.task("seats", {"url"}, seats);
    table.at_once("installer_code", {}, installer_code);
}

}  // namespace varnel::desktop
