/*
 * Words the refusal of a tool call and passes the consent question on to the call's gate, treating
 * a missing gate as a refusal with that same text.
 */
#include "core/tools/consent_gate.hpp"

#include "protocol/error.hpp"

namespace varnel::core::inline tools {

std::string consent_decline_text(std::string_view kind) {
    std::string s = "the device owner declined this ";
    s += kind;
    s += " call; do not retry it \xE2\x80\x94 continue another way or say what you need and why";
    return s;
}

boost::asio::awaitable<void> ask_consent(std::shared_ptr<ConsentGate> gate, std::string kind, std::string summary) {
    if (!gate) throw Error(consent_decline_text(kind));
    co_await gate->ask(std::move(kind), std::move(summary));
}

}  // namespace varnel::core::tools
