#pragma once
// Folders the desktop application keeps its own files in.
//
// Threads: any thread; the answer follows the environment at the time of the
// call, so tests can point it at a temporary folder.
#include <filesystem>

namespace varnel::desktop {

// The application's roaming folder: $XDG_CONFIG_HOME/<identifier>, or
// $HOME/.config/<identifier> when XDG_CONFIG_HOME is unset, empty or not an
// absolute path (the XDG rule). Creates nothing. Throws Error when there is
// no home folder either.
std::filesystem::path app_data_folder();

}  // namespace varnel::desktop
