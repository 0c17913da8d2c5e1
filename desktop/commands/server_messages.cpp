// The page's messages to the server: each goes on the live session's queue
// at once, or fails; nothing is held back for a later connection.
#include <optional>
#include <string>

#include "core/session/session.hpp"
#include "desktop/commands/commands.hpp"
#include "protocol/client_msg.hpp"
#include "protocol/error.hpp"

namespace varnel::desktop::inline commands {

namespace {

using protocol::ClientMsg;

void control(json::Value msg) {
    ClientMsg decoded;
    try {
        decoded = protocol::client_msg_from_json(std::move(msg));
    } catch (const json::ParseError& e) {
        throw Error("bad request: " + std::string(e.what()));
    }
    core::send_client_msg(std::move(decoded));
}

// The texts go exactly as the caller gave them: no trimming, no checks.
void chat_send(std::optional<std::string> session, std::string text, std::optional<std::string> model,
               std::optional<std::string> effort) {
    ClientMsg::ChatSend m;
    m.session = std::move(session);
    m.text = std::move(text);
    m.model = std::move(model);
    m.effort = std::move(effort);
    core::send_client_msg(std::move(m));
}

void chat_stop(std::string session) { core::send_client_msg(ClientMsg::ChatStop{std::move(session)}); }

void chat_list() { core::send_client_msg(ClientMsg::ChatList{}); }

// The first page of a conversation: paging goes through `control` with "before".
void chat_history(std::string session) {
    core::send_client_msg(ClientMsg::ChatHistory{std::move(session), std::nullopt});
}

}  // namespace

void add_message_commands(CommandTable& table) {
    table.at_once("control", {"msg"}, control)
        .at_once("chat_send", {"session", "text", "model", "effort"}, chat_send)
        .at_once("chat_stop", {"session"}, chat_stop)
        .at_once("chat_list", {}, chat_list)
        .at_once("chat_history", {"session"}, chat_history);
}

}  // namespace varnel::desktop::commands
