#pragma once
// The paths the user picked in a dialog or dropped on the window: the file
// commands may read them.
//
// Threads: main thread. For now this keeps nothing; the chosen-files
// commands give it its set.
#include <string>
#include <vector>

#include "desktop/commands/app_state.hpp"

namespace varnel::desktop {

void remember_picked_paths(AppState& state, const std::vector<std::string>& paths);

}  // namespace varnel::desktop
