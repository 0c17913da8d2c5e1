#pragma once
// The messages the server sends on the control plane: a JSON object (or
// array) tagged by "t", read in three stages so that the refusal texts and
// their positions are always the same:
//   A. the envelope: the tag is checked as soon as it is read, every other
//      member (or element) is kept as raw JSON in text order;
//   B. the chosen variant's fields are read from what was kept (errors carry
//      no position);
//   C. only white space may follow the value ("trailing characters").
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "protocol/json.hpp"
#include "protocol/records.hpp"

namespace varnel::protocol {

namespace server {

struct Challenge {
    std::string nonce;
};
struct Welcome {
    uint16_t proto = 0;
    std::string server;
    std::string session_id;
    std::optional<std::string> member;
    bool zip = false;
};
struct Echo {
    std::string text;
};
struct Error {
    std::string message;
};
struct Usage {
    UsageSummary today;
    UsageSummary week;
    UsageSummary month;
    std::optional<double> budget_usd;
    std::optional<std::string> locked;
    std::vector<QuotaWindow> quota;
    std::optional<int64_t> quota_at;
    std::optional<int64_t> expires_at;
    std::optional<int64_t> points;
    std::optional<bool> auto_renew;
    std::optional<std::string> label;
    bool cloud = false;
    uint32_t move_min = 0;
    std::string me;
};
struct Release {
    std::string manifest;
    std::string signature;
};
struct ChatEvent {
    std::string session;
    std::string kind;
    std::string text;
};
struct ChatSessions {
    std::vector<ChatSessionInfo> sessions;
};
struct ChatSearchHits {
    std::string q;
    std::vector<ChatHit> hits;
};
struct Settings {
    json::Value values;
};
struct Instructions {
    std::string text;
};
struct NodeWelcome {
    std::string node_id;
    std::optional<std::string> secret;
    std::optional<std::string> public_url;
    std::optional<int64_t> no;
};
struct NodeRequest {
    uint64_t id = 0;
    std::string method;
    std::string path;
    std::string body;
};
struct Account {
    json::Value state;
};
struct Cloud {
    json::Value state;
};
struct Plugins {
    json::Value state;
};
struct ChatHistory {
    std::string session;
    std::vector<ChatRecord> events;
    bool more = false;
    std::optional<int64_t> before;
};
struct ChatTranscript {
    std::string session;
    std::string text;
    bool done = false;
};
struct Policy {
    bool network = false;
};
struct Endpoint {
    std::string url;
    std::optional<std::string> pin;
};

}  // namespace server

// The alternatives stand in declaration order: the index is the variant id.
using ServerMsg = std::variant<server::Challenge, server::Welcome, server::Echo, server::Error, server::Usage,
                               server::Release, server::ChatEvent, server::ChatSessions, server::ChatSearchHits,
                               server::Settings, server::Instructions, server::NodeWelcome, server::NodeRequest,
                               server::Account, server::Cloud, server::Plugins, server::ChatHistory,
                               server::ChatTranscript, server::Policy, server::Endpoint>;

inline constexpr size_t kServerMsgVariants = std::variant_size_v<ServerMsg>;

// Reads one control-plane body. Throws json::ParseError with the message's
// refusal text (" at line {} column {}" for envelope and trailing errors).
ServerMsg server_msg_from_json(std::string_view body);

// The variant whose tag equals `tag` byte for byte; throws the positionless
// "unknown variant `{}`, expected one of `challenge`, ..." otherwise.
size_t server_msg_variant_id(std::string_view tag);

// "challenge", "chat_event", ...
std::string_view server_msg_tag(const ServerMsg& m);
std::string_view server_msg_tag(size_t variant_id);
// "Challenge", "ChatEvent", ...
std::string_view server_msg_debug_name(const ServerMsg& m);

// The message as JSON: "t" first and the fields in declaration order, absent
// optional fields left out; and the same as a held value (keys sorted).
std::string server_msg_to_json(const ServerMsg& m);
json::Value server_msg_to_value(const ServerMsg& m);

// One line: `Welcome { proto: 2, server: "s", session_id: "x", member: None, zip: false }`.
std::string server_msg_debug(const ServerMsg& m);

}  // namespace varnel::protocol

namespace varnel::json {

#define VARNEL_SERVER_VARIANT(Type, ...)                                                  \
    template <> struct Describe<protocol::server::Type> {                                 \
        using R = protocol::server::Type;                                                 \
        static constexpr std::string_view expecting = "struct variant ServerMsg::" #Type; \
        static inline const auto fields = std::make_tuple(__VA_ARGS__);                   \
    };

VARNEL_SERVER_VARIANT(Challenge, field("nonce", &R::nonce))
VARNEL_SERVER_VARIANT(Welcome, field("proto", &R::proto), field("server", &R::server),
                      field("session_id", &R::session_id), field("member", &R::member), defaulted("zip", &R::zip))
VARNEL_SERVER_VARIANT(Echo, field("text", &R::text))
VARNEL_SERVER_VARIANT(Error, field("message", &R::message))
VARNEL_SERVER_VARIANT(Usage, field("today", &R::today), field("week", &R::week), field("month", &R::month),
                      field("budget_usd", &R::budget_usd), field("locked", &R::locked), defaulted("quota", &R::quota),
                      field("quota_at", &R::quota_at), field("expires_at", &R::expires_at),
                      field("points", &R::points), field("auto_renew", &R::auto_renew), field("label", &R::label),
                      defaulted("cloud", &R::cloud), defaulted("move_min", &R::move_min), defaulted("me", &R::me))
VARNEL_SERVER_VARIANT(Release, field("manifest", &R::manifest), field("signature", &R::signature))
VARNEL_SERVER_VARIANT(ChatEvent, field("session", &R::session), field("kind", &R::kind), field("text", &R::text))
VARNEL_SERVER_VARIANT(ChatSessions, field("sessions", &R::sessions))
VARNEL_SERVER_VARIANT(ChatSearchHits, field("q", &R::q), field("hits", &R::hits))
VARNEL_SERVER_VARIANT(Settings, field("values", &R::values))
VARNEL_SERVER_VARIANT(Instructions, field("text", &R::text))
VARNEL_SERVER_VARIANT(NodeWelcome, field("node_id", &R::node_id), field("secret", &R::secret),
                      field("public_url", &R::public_url), field("no", &R::no))
VARNEL_SERVER_VARIANT(NodeRequest, field("id", &R::id), field("method", &R::method), field("path", &R::path),
                      field("body", &R::body))
VARNEL_SERVER_VARIANT(Account, field("state", &R::state))
VARNEL_SERVER_VARIANT(Cloud, field("state", &R::state))
VARNEL_SERVER_VARIANT(Plugins, field("state", &R::state))
VARNEL_SERVER_VARIANT(ChatHistory, field("session", &R::session), field("events", &R::events),
                      defaulted("more", &R::more), field("before", &R::before))
VARNEL_SERVER_VARIANT(ChatTranscript, field("session", &R::session), field("text", &R::text),
                      field("done", &R::done))
VARNEL_SERVER_VARIANT(Policy, field("network", &R::network))
VARNEL_SERVER_VARIANT(Endpoint, field("url", &R::url), field("pin", &R::pin))

#undef VARNEL_SERVER_VARIANT

}  // namespace varnel::json
