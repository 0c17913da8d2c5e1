#pragma once
// Showing a file in the desktop's file manager, its folder open and the file
// selected.
//
// Threads: main thread only. Never waits for the file manager itself: whether
// one is on the session bus (running or startable) is asked of the bus, and
// the file manager is then asked without waiting; when it later fails, the
// file's folder is opened instead and a failure of that is dropped, since
// nobody waits for it any more. With no file manager on the bus the folder is
// opened with the desktop's default application for folders at once.
#include <filesystem>

namespace varnel::desktop::platform {

// Throws varnel::Error "no file manager to show {file}" when neither the
// bus's file manager nor a folder handler is there, or the launcher's own
// text when the folder handler cannot be started.
void show_in_file_manager(const std::filesystem::path& file);

}  // namespace varnel::desktop::platform
