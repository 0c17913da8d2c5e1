// The shell as the product builds it, over the fixture page, with the
// switches its tests need:
//   --bad-version   a version that is not a semantic version (start fails)
//   --keep-running  closing the window hides it
// Any other argument is the shell's ("--automation").
#include <cstring>
#include <utility>

#include "desktop/shell/entry.hpp"

namespace varnel::desktop::shell {
const AssetTable& fixture_assets();
}

int main(int argc, char** argv) {
    using namespace varnel::desktop;
    shell::EntryConfig config;
    config.assets = shell::fixture_assets();
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--bad-version") == 0) config.identity.version = "0.1";
        if (std::strcmp(argv[i], "--keep-running") == 0) config.keep_running = true;
    }
    return shell::run_entry(argc, argv, std::move(config));
}
