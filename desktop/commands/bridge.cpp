// The page's side of the local bridge: the answer to a call a bridge client
// made through the page.
#include <cstdint>

#include "desktop/commands/commands.hpp"

namespace varnel::desktop {

namespace {

// No bridge listens yet, so no client is ever connected, and a reply for a
// client that is not connected is ignored.
void bridge_reply(uint64_t client, uint64_t id, bool ok, json::Value value) {
    (void)client, (void)id, (void)ok, (void)value;
}

}  // namespace

void add_bridge_commands(CommandTable& table) {
    table.at_once("bridge_reply", {"client", "id", "ok", "value"}, bridge_reply);
}

}  // namespace varnel::desktop
