#include "desktop/commands/status_router.hpp"

#include <string>

#include "core/session/status.hpp"

namespace varnel::desktop::inline commands {

void route_status_line(Application& app, AppState& state, const std::shared_ptr<core::SessionControl>& own,
                       std::string_view line) {
    core::CoreLine routed = core::classify_line(line);
    switch (routed.kind) {
        case core::LineKind::Status:
        case core::LineKind::Member:
        case core::LineKind::Endpoint: {
            // An empty slot passes: after `stop` the last lines of the loop still show.
            auto current = state.current_control();
            if (current && current != own) return;
            break;
        }
        default:
            break;
    }
    try {
        app.emit_ui_event(core::ui_event_name(routed.kind), json::Value(std::string(routed.payload)));
    } catch (...) {
        // A failure to emit is ignored: the loop goes on.
    }
}

core::LineSink status_line_sink(Application& app, AppState& state, std::shared_ptr<core::SessionControl> own) {
    return [&app, &state, own = std::move(own)](const std::string& line) { route_status_line(app, state, own, line); };
}

}  // namespace varnel::desktop::commands
