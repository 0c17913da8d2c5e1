#pragma once
// Handing things to the desktop: links and files to the programs the user
// chose for them, and programs we start for the user and never wait for.
//
// Threads: any thread; both return once the program has been started (or
// refused), never waiting for it to run. Started programs are reaped by the
// system, so none is left as a zombie of ours.
#include <string>
#include <string_view>
#include <vector>

namespace varnel::desktop::platform {

// Opens `target` with the desktop's default application: a link (a text with
// a scheme, such as "vscode://file/…") with the handler of its scheme, a path
// with the application for its file type. No shell is involved. When nothing
// can open it or the handler cannot be started, throws varnel::Error: "cannot
// open the link" for a link (never naming it: links may be signed), the
// desktop's own message for a path.
void open_with_shell(std::string_view target);

// Starts `argv` (argv[0] looked up on PATH) in a session of its own with our
// standard streams. False when it cannot be started (missing, not
// executable).
bool start_detached(const std::vector<std::string>& argv);

// The same, throwing varnel::Error with the system's message when `argv`
// cannot be started.
void spawn_detached(const std::vector<std::string>& argv);

}  // namespace varnel::desktop::platform
