#pragma once
// Rows of the tests' own beside the product's: an echo, one row per argument
// type, both supplied arguments, bodies that throw, tasks that wait and throw,
// and gates that let a test decide when a waiting task ends:
//   echo {value}, arg_text|arg_bool|arg_u64|arg_u32|arg_opt_text|arg_opt_u64|
//   arg_opt_u32|arg_texts {v}, arg_three {a, b, c}, supplied {note},
//   open_gate {gate}, throw_error {text}, throw_bad_alloc, and the tasks
//   wait_gate {gate} and task_throw {text}.
#include "desktop/commands/command_table.hpp"

namespace varnel::test {

void add_fixture_rows(desktop::CommandTable& table);

}  // namespace varnel::test
