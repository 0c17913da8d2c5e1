/*
 * Looks up and runs the rows of the command table and words their failures. A call enters through
 * the dispatcher, which finds the row by name and passes the arguments and the responder to its
 * runner. The runners, built in the header from each body's type, come back here for the text of a
 * refusal and for the outcome of a thrown exception. Task runners also use the hop to the main
 * thread here.
 */
#include "desktop/commands/command_table.hpp"

#include <new>
#include <stdexcept>

#include "core/platform/os_error.hpp"
#include "desktop/commands/main_thread.hpp"

namespace varnel::desktop::inline commands {

std::string numbered_os_text(int err) {
    return core::os_error_text(err) + " (os error " + std::to_string(err) + ")";
}

Error numbered_os_error(int err) { return Error(numbered_os_text(err)); }

namespace detail {

namespace {

std::string_view kind_text(ArgKind kind) {
    switch (kind) {
        case ArgKind::Text: return "a text";
        case ArgKind::Bool: return "true or false";
        case ArgKind::U64: return "an integer from 0 to 18446744073709551615";
        case ArgKind::U32: return "an integer from 0 to 4294967295";
        case ArgKind::OptText: return "a text or null";
        case ArgKind::OptU64: return "an integer from 0 to 18446744073709551615, or null";
        case ArgKind::OptU32: return "an integer from 0 to 4294967295, or null";
        case ArgKind::Any: return "a JSON value";
        case ArgKind::TextList: return "a list of texts";
    }
    return "a JSON value";
}

// A missing "rel" of list_dir reads: invalid arguments for list_dir: "rel" is missing.
std::string refusal(std::string_view command, std::string_view key, std::string_view what) {
    std::string s = "invalid arguments for ";
    s += command;
    s += ": \"";
    s += key;
    s += "\" ";
    s += what;
    return s;
}

}  // namespace

std::string missing_argument_text(std::string_view command, std::string_view key) {
    return refusal(command, key, "is missing");
}

std::string wrong_argument_text(std::string_view command, std::string_view key, ArgKind kind) {
    return refusal(command, key, "must be " + std::string(kind_text(kind)));
}

std::string arguments_not_object_text(std::string_view command, std::string_view key) {
    return refusal(command, key, "cannot be read: the arguments are not an object");
}

// Rethrows the exception to sort it by type. std::bad_alloc is itself a std::exception, so its
// handler must stand before the general one.
CommandOutcome failure_outcome(std::exception_ptr e, OsWording wording) {
    CommandOutcome out;
    out.ok = false;
    try {
        std::rethrow_exception(e);
    } catch (const std::bad_alloc&) {
        out.error = "out of memory";
    } catch (const core::OsError& ex) {
        out.error = wording == OsWording::Numbered ? numbered_os_text(ex.code()) : std::string(ex.what());
    } catch (const std::exception& ex) {
        // varnel::Error's what() is its outermost message.
        out.error = ex.what();
    } catch (...) {
        out.error = "the command failed";
    }
    return out;
}

// The closure owns the responder and the outcome, because the task that made them may have ended
// before the main thread runs it.
void answer_on_main_thread(CommandResponder respond, CommandOutcome outcome) {
    run_on_main_thread([respond = std::move(respond), outcome = std::move(outcome)]() mutable {
        respond(std::move(outcome));
    });
}

}  // namespace detail

void CommandTable::add(CommandRow row, size_t page_count) {
    // add_row gives surplus keys the kind Any, so a wrong count gets this far. With too few keys,
    // extraction would index past the end of the row's arguments.
    if (row.args.size() != page_count)
        throw std::logic_error("command " + row.name + ": " + std::to_string(row.args.size()) + " keys for " +
                               std::to_string(page_count) + " arguments");
    // A copy, because the row keeps its own name for refusal texts after it is moved into the map.
    std::string name = row.name;
    if (rows_.count(name)) throw std::logic_error("command " + name + " is already in the table");
    // Map nodes stay where they are when others are added, so a running task can hold a pointer to
    // its row.
    rows_.emplace(std::move(name), std::move(row));
}

const CommandRow* CommandTable::find(std::string_view name) const {
    auto it = rows_.find(name);
    return it == rows_.end() ? nullptr : &it->second;
}

std::vector<std::string_view> CommandTable::names() const {
    std::vector<std::string_view> out;
    out.reserve(rows_.size());
    // The views point at the map's own keys and are valid only while the table lives.
    for (const auto& [name, row] : rows_) out.push_back(name);
    return out;
}

bool CommandTable::dispatch(Application& app, AppState& state, std::string_view name, json::Value args,
                            CommandResponder respond) const {
    const CommandRow* row = find(name);
    if (!row) return false;
    row->run(*row, CallContext{app, state}, std::move(args), std::move(respond));
    return true;
}

CommandDispatcher make_dispatcher(std::shared_ptr<const CommandTable> table, Application& app, AppState& state) {
    // The closure shares ownership of the table but holds the application and the state by
    // reference.
    return [table = std::move(table), &app, &state](std::string_view name, json::Value args,
                                                    CommandResponder respond) {
        return table->dispatch(app, state, name, std::move(args), std::move(respond));
    };
}

}  // namespace varnel::desktop::commands
