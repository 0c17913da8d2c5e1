#pragma once
// The page as the agent sees it: one script of ours walks the document,
// numbers every visible interactive element (the attribute data-quarnref, from
// 1 in document order) and gives the page's lines; the numbers then address
// elements for clicking and typing.
//
// Threads: any thread of the runtime; several readings may run on one page,
// and the numbers in the page are those of the reading that ran last.
#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/browser/devtools.hpp"
#include "protocol/json.hpp"

namespace varnel::core::inline browser {

// The page-reading script: a function of the text budget that returns the
// JSON text of {title, url, scrollY, scrollH, innerH, text, more}.
std::string_view page_reading_script();

// Optionally scrolls ("down", "up", "top" or "bottom"; anything else fails
// before anything is sent), then reads the page with a budget of 12000 UTF-16
// units: {"text", "title", "url"}.
boost::asio::awaitable<json::Value> read_page(std::shared_ptr<BrowserSession> session,
                                              std::optional<std::string> scroll);

// The answer text of a reading from the script's result (already parsed;
// null when it did not parse).
std::string reading_text(const json::Value& result);

// An expression that runs `body` at once with `e` bound to element [n] of the
// latest reading (null when there is none).
std::string numbered_element_script(uint64_t n, std::string_view body);

struct ElementCenter {
    double x = 0;
    double y = 0;
    std::string tag;  // lower case
};

// Scrolls element [n] of the latest reading into the middle of the view and
// gives its centre; fails when no element carries the number.
boost::asio::awaitable<ElementCenter> element_center(std::shared_ptr<BrowserSession> session, uint64_t n);

}  // namespace varnel::core::browser
