#pragma once
// The line sink of a device loop: each status or log line becomes one window
// event named after its prefix. A loop the window no longer drives (the slot
// holds another control) has its status, member and endpoint lines dropped;
// its other lines still pass.
//
// Threads: any thread, from several loops at once; each caller's order is
// kept. The slot's lock is held only to copy the control it holds, and the
// event is emitted after it is released.
#include <memory>
#include <string_view>

#include "core/session/app_services.hpp"
#include "core/session/session_control.hpp"
#include "desktop/commands/app_state.hpp"
#include "desktop/commands/application.hpp"

namespace varnel::desktop::inline commands {

// Emits at most one event for `line` of the loop whose control is `own`.
void route_status_line(Application& app, AppState& state, const std::shared_ptr<core::SessionControl>& own,
                       std::string_view line);

// A sink bound to one loop: it keeps `own` alive as long as it lives, so the
// identity test stays valid. `app` and `state` must outlive it.
core::LineSink status_line_sink(Application& app, AppState& state, std::shared_ptr<core::SessionControl> own);

}  // namespace varnel::desktop::commands
