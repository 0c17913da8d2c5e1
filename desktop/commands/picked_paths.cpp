#include "desktop/commands/picked_paths.hpp"

namespace varnel::desktop {

void remember_picked_paths(AppState&, const std::vector<std::string>&) {}

}  // namespace varnel::desktop
