#pragma once
// The start-up steps every host of the command table shares with the window.
#include <boost/asio/any_io_executor.hpp>
#include <memory>

#include "core/session/app_services.hpp"
#include "desktop/commands/app_state.hpp"

namespace varnel::desktop::inline commands {

// Hands the device tools the entry points of the layers above them (browser
// control) and installs the release notices' verifier. Every host calls it once at start-up, before a session runs.
void connect_device_tools();

// Installs a new channel of consent questions in `state.consent` (dropping
// the one held before) and spawns the forwarder that numbers each question,
// keeps its reply in `state.pending_consents` and shows it to `window` as
// "varnel-consent". The forwarder lives on `runtime` until the channel closes;
// nothing awaits it, so what escapes it is logged (protocol/lone_task.hpp).
void start_consent_forwarding(AppState& state, std::shared_ptr<core::UiEvents> window,
                              const boost::asio::any_io_executor& runtime);

// Drops the channel's sending end, so the forwarder ends. Call it before the
// runtime goes: the channel belongs to the runtime's context.
void end_consent_forwarding(AppState& state);

}  // namespace varnel::desktop::commands
