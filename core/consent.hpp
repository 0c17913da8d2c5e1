#pragma once
// The owner's consent before commands and file writes.
#include <boost/asio/awaitable.hpp>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace varnel::core {

enum class ConsentMode : uint8_t { Off = 0, Exec = 1, All = 2 };

class ConsentState;

std::shared_ptr<ConsentState> new_consent_state(ConsentMode mode);
std::optional<ConsentMode> parse_consent_mode(std::string_view text);
void set_consent_mode(ConsentState& state, ConsentMode mode);
void set_consent_deny_flag(ConsentState& state, bool on);

// Succeeds when the owner allows (or no asking is needed); otherwise throws
// varnel::Error with the one decline text for `kind` ("exec" or "fs_write").
boost::asio::awaitable<void> ask_consent(std::shared_ptr<ConsentState> state, std::string kind, std::string summary);

}  // namespace varnel::core
