// The program's entry: the window application with the embedded page and
// the product's command table.
#include <utility>

#include "desktop/commands/command_table.hpp"
#include "desktop/commands/commands.hpp"
#include "desktop/shell/entry.hpp"

namespace varnel::desktop::shell {
// The page, embedded at build time.
const AssetTable& page_assets();
}  // namespace varnel::desktop::shell

int main(int argc, char** argv) {
    using namespace varnel::desktop;
    shell::EntryConfig config;
    config.assets = shell::page_assets();
    config.make_dispatcher = [](Application& app, AppState& state) {
        return make_dispatcher(product_command_table(), app, state);
    };
    return shell::run_entry(argc, argv, std::move(config));
}
