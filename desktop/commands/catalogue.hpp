#pragma once
// The command table's catalogue: what the page may call, as JSON, read from
// the table's rows themselves so it can never drift from them. The build
// writes the product table's catalogue (command-catalogue), against which
// the page's tests hold every call the page makes.
//
//   {"commands": [{"name": "list_dir", "kind": "task",
//                  "args": [{"key": "root", "type": "text"}, {"key": "rel", "type": "text"}]}, ...]}
//
// Rows come in name order, arguments in the row's order. "kind" is "at_once"
// or "task"; "type" is one of text, bool, u64, u32, optional_text,
// optional_u64, optional_u32 (missing or null allowed), any, text_list.
//
// Threads: reads a table that is no longer changed; any thread.
#include <string_view>

#include "desktop/commands/command_table.hpp"
#include "protocol/json.hpp"

namespace varnel::desktop::inline commands {

std::string_view arg_type_name(ArgKind kind);

json::Value command_catalogue(const CommandTable& table);

}  // namespace varnel::desktop::commands
