#pragma once
// The desktop's file dialogs: open files, open a folder, save a file.
//
// Each shows a native chooser (the desktop's portal where one runs, GTK's
// own otherwise), transient for the application's window, and answers
// through `done` from the main loop once the user closed it; the main loop
// goes on serving everything else meanwhile. Cancelling, a choice that is
// not a local path, or no display to show it on all give nothing chosen.
//
// Threads: call on the main thread only; `done` is called there once.
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace varnel::desktop::platform {

// The one filter a save dialog offers: its name and its single pattern.
struct SaveFilter {
    std::string name;
    std::string pattern;
};

class FileDialogs {
public:
    virtual ~FileDialogs() = default;
    // Several files, in the dialog's order.
    virtual void open_files(std::function<void(std::vector<std::string>)> done) = 0;
    virtual void open_folder(std::function<void(std::optional<std::string>)> done) = 0;
    // Asks before replacing a file that exists.
    virtual void save_file(const std::string& suggested_name, const SaveFilter& filter,
                           std::function<void(std::optional<std::string>)> done) = 0;
};

// The desktop's dialogs. Lives as long as the process.
FileDialogs& desktop_file_dialogs();

}  // namespace varnel::desktop::platform
