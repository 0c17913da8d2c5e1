#pragma once
// The invite token: "varnel1." and the unpadded base64url text of
// {"u": server address, "p": certificate pin, "c": invite code}.
//
// Threads: any thread; pure functions of their arguments.
#include <optional>
#include <string>
#include <string_view>

namespace varnel::core::inline session {

inline constexpr std::string_view kInvitePrefix = "varnel1.";

struct Invite {
    std::string u;                 // the server's WebSocket address
    std::optional<std::string> p;  // SHA-256 pin of its certificate
    std::string c;                 // the code the server expects at login
    bool operator==(const Invite&) const = default;
};

// The token in `text`, or none for any text that is not a well-formed token.
std::optional<Invite> parse_invite(std::string_view text);

// What Hello's `invite` member carries for the invite text of a run: none
// without a text, the token's code for a token, any other text unchanged.
std::optional<std::string> invite_code_for_hello(const std::optional<std::string>& text);

}  // namespace varnel::core::session
