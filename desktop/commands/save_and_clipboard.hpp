#pragma once
// Two commands that reach outside the page: saving a text it produced (an
// exported conversation) where the user chooses, and reading a sign-in code
// the user copied in the browser.
//
// Threads: both are task bodies on the runtime; the dialog and the clipboard
// are reached on the main thread without a nested loop, so other calls go on
// meanwhile.
#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "desktop/platform/dialogs.hpp"

namespace varnel::desktop::inline commands {

// How long the clipboard's owner has to answer.
inline constexpr std::chrono::milliseconds kClipboardLimit{2000};

// "HTML" (*.html) for a name ending exactly in ".html", else "Markdown" (*.md).
platform::SaveFilter save_filter_for(std::string_view name);

// The path saved to, or none when the dialog was cancelled. The text
// replaces the file whole or not at all.
boost::asio::awaitable<std::optional<std::string>> save_text_with(platform::FileDialogs& dialogs, std::string name,
                                                                  std::string text);

// The trimmed text when it is a sign-in code: at most 600 bytes, split at
// its first "#" into two parts of 20 to 256 bytes of [A-Za-z0-9_-].
std::optional<std::string> sign_in_code(std::string_view clipboard);

// The clipboard's sign-in code, or none (no text, no code, no answer in time).
boost::asio::awaitable<std::optional<std::string>> clipboard_code();

}  // namespace varnel::desktop::commands
