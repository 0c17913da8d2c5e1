/*
 * Writes a filled command table out as JSON, walking its names in map order and turning each row's
 * keys and argument kinds into words, without running a command's body.
 */
#include "desktop/commands/catalogue.hpp"

namespace varnel::desktop::inline commands {

// These words are part of the catalogue's format, so changing one changes what readers of the
// catalogue must expect.
std::string_view arg_type_name(ArgKind kind) {
    switch (kind) {
        case ArgKind::Text: return "text";
        case ArgKind::Bool: return "bool";
        case ArgKind::U64: return "u64";
        case ArgKind::U32: return "u32";
        case ArgKind::OptText: return "optional_text";
        case ArgKind::OptU64: return "optional_u64";
        case ArgKind::OptU32: return "optional_u32";
        case ArgKind::Any: return "any";
        case ArgKind::TextList: return "text_list";
    }
    return "any";
}

json::Value command_catalogue(const CommandTable& table) {
    json::Array commands;
    for (std::string_view name : table.names()) {
        // The name comes from this same table, so the row is found as long as the table no longer
        // changes.
        const CommandRow* row = table.find(name);
        json::Array args;
        for (const ArgSpec& arg : row->args) {
            args.emplace_back(json::Object{{"key", json::Value(arg.key)}, {"type", json::Value(arg_type_name(arg.kind))}});
        }
        commands.emplace_back(json::Object{{"name", json::Value(name)},
                                           {"kind", json::Value(row->task ? "task" : "at_once")},
                                           {"args", json::Value(std::move(args))}});
    }
    return json::Value(json::Object{{"commands", json::Value(std::move(commands))}});
}

}  // namespace varnel::desktop::commands
