/*
 * Connects the core's browser tool, release verifier and consent questions to a host. Starting the
 * forwarding makes one queue and splits it: the sender goes into the consent state, the receiver
 * to a coroutine on the runtime.
 */
#include "desktop/commands/app_setup.hpp"

#include <boost/asio/co_spawn.hpp>

#include "core/browser/browser.hpp"
#include "core/session/release_notice.hpp"
#include "core/tools/tools.hpp"
#include "protocol/lone_task.hpp"

namespace varnel::desktop::inline commands {

void connect_device_tools() {
    core::set_browser_tool_handler(core::run_browser_tool);
    core::install_release_verifier();
}

void start_consent_forwarding(AppState& state, std::shared_ptr<core::UiEvents> window,
                              const boost::asio::any_io_executor& runtime) {
    auto queue = core::make_consent_queue(runtime);
    core::install_consent_channel(*state.consent, std::move(queue.sender));
    boost::asio::co_spawn(runtime,
                          core::consent_forwarder(std::move(queue.receiver), state.pending_consents, std::move(window)),
                          protocol::lone_task("consent forwarder"));
}

// Installing an empty sender over the held one is what closes the forwarder's queue.
void end_consent_forwarding(AppState& state) { core::install_consent_channel(*state.consent, {}); }

}  // namespace varnel::desktop::commands
