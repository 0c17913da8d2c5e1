#pragma once
// The desktop's clipboard, read without waiting.
//
// Threads: main thread only; `done` is called there, once, when the
// clipboard's owner has answered: with its text, or none when it holds no
// text or there is no display. The owner may be this very process (text
// copied in the page): the main loop must go on running to serve it, so the
// answer never comes before the call returns unless there is no display.
#include <functional>
#include <optional>
#include <string>

namespace varnel::desktop::platform {

void request_clipboard_text(std::function<void(std::optional<std::string>)> done);

}  // namespace varnel::desktop::platform
