#pragma once
// Showing a file in the desktop's file manager, its folder open and the file
// selected.
//
// Threads: main thread only (the answer comes through the main loop). Never
// waits: the file manager is asked over the session bus; when none answers,
// the file's folder is opened with the desktop's default application
// instead, and a failure of that is dropped, since nobody waits for it.
#include <filesystem>

namespace varnel::desktop::platform {

void show_in_file_manager(const std::filesystem::path& file);

}  // namespace varnel::desktop::platform
