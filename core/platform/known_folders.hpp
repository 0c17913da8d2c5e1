#pragma once
// Folders of the desktop's conventions that several parts of the device use,
// and the environment they are read from.
// Read from the environment at each call; any thread.
#include <filesystem>
#include <optional>
#include <string>

namespace varnel::core::inline platform {

// The user's data folder: $XDG_DATA_HOME when it is an absolute path, else
// ~/.local/share; none when neither can be named (no usable HOME). Never a
// shared temporary folder: what lives here is the user's alone.
std::optional<std::filesystem::path> user_data_folder();

// The environment variable `name` when it is set and valid UTF-8.
std::optional<std::string> env_text(const char* name);

}  // namespace varnel::core::platform
