#pragma once
// The window's conversation traffic: server messages turned into "chat:"
// lines carrying one key-sorted JSON object (`ChatUiMsg`) each.
//
// Threads: any thread; pure functions of their arguments.
#include <optional>
#include <string>
#include <string_view>

#include "protocol/json.hpp"
#include "protocol/server_msg.hpp"

namespace varnel::core::inline session {

// The `ChatUiMsg` of a chat event, the conversation list, a history page, a
// transcript, search hits, settings, instructions, or the account, cloud and
// plugins states; nothing for every other message.
std::optional<json::Value> chat_ui_msg(protocol::ServerMsg msg);

// One control-plane body as "chat:" followed by its compact `ChatUiMsg`, or
// nothing when the body is not a valid server message of those ten kinds.
// Keeps no state; a body that does not parse is silently given up here (the
// serving loop has its own rules for it).
std::optional<std::string> chat_to_ui(std::string_view body);

}  // namespace varnel::core::session
