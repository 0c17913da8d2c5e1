/*
 * Builds the product's table by passing one empty table through every group's add function before
 * handing it out.
 */
#include "desktop/commands/commands.hpp"

namespace varnel::desktop::inline commands {

// Rows are kept by name, so the groups' order does not show in the table; a name added twice
// throws std::logic_error.
void add_all_commands(CommandTable& table) {
    add_session_commands(table);
    add_message_commands(table);
    add_bridge_commands(table);
    add_conversation_commands(table);
    add_backup_commands(table);
    add_panel_commands(table);
    add_editor_commands(table);
    add_mcp_commands(table);
    add_update_commands(table);
    add_service_commands(table);
    add_picked_file_commands(table);
    add_download_commands(table);
    add_save_and_clipboard_commands(table);
}

std::shared_ptr<CommandTable> product_command_table() {
    auto table = std::make_shared<CommandTable>();
    add_all_commands(*table);
    return table;
}

}  // namespace varnel::desktop::commands
