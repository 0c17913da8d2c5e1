#pragma once
// What a device tool needs of the owner's consent: one question about a call
// it is about to make, answered yes or refused. The session's consent policy
// implements it; the tools never see how the question reaches the owner.
//
// Threads: `ask` may be called from any coroutine; the gate must outlive the
// calls that hold it (a ToolCall keeps it by shared pointer).
#include <boost/asio/awaitable.hpp>
#include <memory>
#include <string>
#include <string_view>

namespace varnel::core::inline tools {

class ConsentGate {
public:
    virtual ~ConsentGate() = default;
    // Completes when a call of `kind` ("exec" or "fs_write"), described to
    // the owner by `summary`, may go ahead (allowed, or no asking needed);
    // otherwise throws varnel::Error with consent_decline_text(kind).
    virtual boost::asio::awaitable<void> ask(std::string kind, std::string summary) = 0;
};

// "the device owner declined this {kind} call; do not retry it — ..."
std::string consent_decline_text(std::string_view kind);

// Asks `gate`; without a gate the call is declined, since there is no policy
// to go by.
boost::asio::awaitable<void> ask_consent(std::shared_ptr<ConsentGate> gate, std::string kind, std::string summary);

}  // namespace varnel::core::tools
