#pragma once
// The product's command table: each command group adds its rows.
#include <memory>

#include "desktop/commands/command_table.hpp"

namespace varnel::desktop::inline commands {

void add_session_commands(CommandTable& table);
void add_message_commands(CommandTable& table);
void add_bridge_commands(CommandTable& table);
void add_conversation_commands(CommandTable& table);
void add_backup_commands(CommandTable& table);
void add_panel_commands(CommandTable& table);
void add_editor_commands(CommandTable& table);
void add_mcp_commands(CommandTable& table);
void add_update_commands(CommandTable& table);
void add_service_commands(CommandTable& table);
void add_picked_file_commands(CommandTable& table);
void add_download_commands(CommandTable& table);
void add_save_and_clipboard_commands(CommandTable& table);

// Every group's rows.
void add_all_commands(CommandTable& table);

// A new table holding every command of the product.
std::shared_ptr<CommandTable> product_command_table();

}  // namespace varnel::desktop::commands
