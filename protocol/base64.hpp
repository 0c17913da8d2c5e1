#pragma once
// Base64 (RFC 4648) with strict decoders: a text decodes only when it is
// exactly what the encoder would write. No white space, exact padding, and
// the unused low bits of the last character zero.
#include <optional>
#include <string>
#include <string_view>

namespace varnel::protocol {

// Standard alphabet ("+", "/") with "=" padding.
std::string base64_encode(std::string_view bytes);
// URL-safe alphabet ("-", "_") without padding.
std::string base64url_encode(std::string_view bytes);

// Strict standard base64 with padding. On failure gives none and, when
// `reason` is given, says why ("invalid symbol 32, offset 4").
std::optional<std::string> base64_decode(std::string_view text, std::string* reason = nullptr);
// Strict URL-safe base64 without any "=".
std::optional<std::string> base64url_decode(std::string_view text, std::string* reason = nullptr);


}  // namespace varnel::protocol
