// The page's side of the local bridge: the answer to a call a bridge client
// made through the page.
#include <cstdint>

#include "desktop/bridge/broadcast.hpp"
#include "desktop/commands/commands.hpp"

namespace varnel::desktop::inline commands {

namespace {

// A client that is no longer connected is ignored.
void bridge_reply(uint64_t client, uint64_t id, bool ok, json::Value value) {
    bridge::bridge_reply(client, id, ok, std::move(value));
}

}  // namespace

void add_bridge_commands(CommandTable& table) {
    table.at_once("bridge_reply", {"client", "id", "ok", "value"}, bridge_reply);
}

}  // namespace varnel::desktop::commands
