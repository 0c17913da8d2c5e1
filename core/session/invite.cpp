/*
 * Turns pasted invite text into its parts: parse_invite undoes prefix, base64url and JSON in turn,
 * and invite_code_for_hello uses it to pick the code that login sends.
 */
#include "core/session/invite.hpp"

#include "protocol/base64.hpp"
#include "protocol/json.hpp"
#include "protocol/utf8.hpp"

namespace varnel::core::inline session {

std::optional<Invite> parse_invite(std::string_view text) {
    text = protocol::trim_unicode_space(text);
    if (!text.starts_with(kInvitePrefix)) return std::nullopt;
    // "varnel1.e30=" loses its padding, decodes to {} and gives none, since u and c are missing.
    std::string_view rest = text.substr(kInvitePrefix.size());
    while (!rest.empty() && rest.back() == '=') rest.remove_suffix(1);
    auto bytes = protocol::base64url_decode(rest);
    if (!bytes) return std::nullopt;
    json::Value v;
    try {
        v = json::parse(*bytes);
    } catch (const json::ParseError&) {
        return std::nullopt;
    }
    // Only the members' JSON types are checked, never their contents.
    const json::Value* u = v.get("u");
    const json::Value* c = v.get("c");
    if (!u || !u->is_string() || !c || !c->is_string()) return std::nullopt;
    Invite invite{u->as_string(), std::nullopt, c->as_string()};
    // A p of another type is treated as absent; the token still counts.
    if (const json::Value* p = v.get("p"); p && p->is_string()) invite.p = p->as_string();
    return invite;
}

std::optional<std::string> invite_code_for_hello(const std::optional<std::string>& text) {
    if (!text) return std::nullopt;
    if (auto invite = parse_invite(*text)) return invite->c;
    // A bare code, or a token that failed to parse, goes out untrimmed.
    return *text;
}

}  // namespace varnel::core::session
