/*
 * Builds the one-line reports of a device session and sorts such lines back into kinds. One table
 * ties each kind to its prefix and event name, and both directions read it. Structured reports
 * become a JSON value that is written behind the prefix, while free text from outside is escaped
 * before it joins a line. Nothing is kept between calls.
 */
#include "core/session/status.hpp"

#include <array>
#include <string>

#include "protocol/error.hpp"
#include "protocol/hex.hpp"

namespace varnel::core::inline session {

namespace {

struct KindInfo {
    LineKind kind;
    std::string_view prefix;
    std::string_view event;
};

// Log has no row, so lookups for it fall through to their defaults. A new kind needs a row here:
// without one its prefix is empty and its lines classify as Log. No prefix is the start of
// another, so the order of rows does not affect matching.
constexpr std::array<KindInfo, 8> kKinds{{
    {LineKind::Status, "status:", "varnel-status"},
    {LineKind::Member, "member:", "varnel-member"},
    {LineKind::Chat, "chat:", "varnel-chat"},
    {LineKind::Usage, "usage:", "varnel-usage"},
    {LineKind::Policy, "policy:", "varnel-policy"},
    {LineKind::Activity, "activity:", "varnel-activity"},
    {LineKind::Endpoint, "endpoint:", "varnel-endpoint"},
    {LineKind::Update, "update:", "varnel-update"},
}};

// The payload goes straight to json::write and does not pass through escaped, which is for plain
// text only.
std::string with_prefix(LineKind kind, const json::Value& payload) {
    std::string s(line_prefix(kind));
    json::write(s, payload);
    return s;
}

// Text from outside (the server, a failure's message) with its control
// characters escaped: one report is one line, so no text can start another.
std::string escaped(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char ch : text) {
        // Without the unsigned cast, bytes from 0x80 up would be negative where char is signed and
        // would count as control characters. With it they pass unchanged, so UTF-8 text stays
        // whole.
        auto c = static_cast<unsigned char>(ch);
        if (c >= 0x20 && c != 0x7F) {
            out += ch;
            continue;
        }
        switch (c) {
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        // Other control bytes become a backslash, an x and lower-case hex: ESC, 0x1B, gives \x1b.
        // A backslash already in the text is not doubled, so the result cannot be reliably turned
        // back into the original.
        default: {
            out += "\\x";
            out += protocol::lower_hex(&c, 1);
        }
        }
    }
    return out;
}

// An absent value still yields a default json::Value, so the callers can write the key in every
// case.
template <class T>
json::Value optional_value(const std::optional<T>& o) {
    return o ? json::Value(*o) : json::Value();
}

}  // namespace

// The payload is a view into the caller's line, so that text must outlive the result.
// "status:online" gives Status with "online"; a line that matches no prefix comes back whole as
// Log.
CoreLine classify_line(std::string_view line) {
    for (const auto& k : kKinds) {
        if (line.substr(0, k.prefix.size()) != k.prefix) continue;
        std::string_view payload = line.substr(k.prefix.size());
        // Only the first character is tested; the JSON is not parsed here. In "update: notice
        // ignored: x" the payload starts with a space, so the loop ends and the whole line is
        // returned as Log.
        if (k.kind == LineKind::Update && (payload.empty() || payload.front() != '{')) break;
        return CoreLine{k.kind, payload};
    }
    return CoreLine{LineKind::Log, line};
}

std::string_view line_prefix(LineKind kind) {
    for (const auto& k : kKinds)
        if (k.kind == kind) return k.prefix;
    return {};
}

std::string_view ui_event_name(LineKind kind) {
    for (const auto& k : kKinds)
        if (k.kind == kind) return k.event;
    return "varnel-log";
}

std::string_view build_version() { return VARNEL_VERSION; }

std::string status_connecting_line() { return "status:connecting"; }
std::string status_online_line() { return "status:online"; }
std::string status_paused_line() { return "status:paused"; }
std::string status_stopped_line() { return "status:stopped"; }

// The bar divides the state from its detail: 3 served requests give "status:offline|session ended
// (served 3); reconnecting".
std::string status_offline_line(uint64_t served) {
    return "status:offline|session ended (served " + std::to_string(served) + "); reconnecting";
}

// Bars inside the message are not escaped, so only the first one in the line is the divider.
std::string status_error_line(std::string_view outermost) { return "status:error|" + escaped(outermost); }
std::string status_error_line(const std::exception& e) {
    // Error's message whole: what() would cut it at a NUL.
    if (const auto* err = dynamic_cast<const Error*>(&e)) return status_error_line(err->message());
    return status_error_line(std::string_view(e.what()));
}

// "control:", like "device:" and "server:" below, is not in the table, so these lines classify as
// Log. Both strings are escaped, which keeps the report on one line whatever they contain.
std::string logged_in_line(std::string_view server, uint16_t proto, std::string_view session_id) {
    std::string s = "control: logged in to ";
    s += escaped(server);
    s += " (proto " + std::to_string(proto) + "); session ";
    s += escaped(session_id);
    return s;
}

std::string serving_tools_line(std::string_view root) { return "device: serving tools under " + escaped(root); }

std::string device_request_line(std::string_view method, uint64_t id) {
    return "device: <- " + escaped(method) + " (id " + std::to_string(id) + ")";
}

std::string server_error_line(std::string_view message) { return "server: " + escaped(message); }

std::string update_ignored_line(std::string_view outermost) { return "update: notice ignored: " + escaped(outermost); }

UsageInfo usage_info_from(const protocol::server::Usage& u) { return u; }

EndpointInfo endpoint_info_from(const protocol::server::Endpoint& e) { return EndpointInfo{e.url, e.pin}; }
PolicyInfo policy_info_from(const protocol::server::Policy& p) { return PolicyInfo{p.network}; }

json::Value member_info_to_value(const MemberInfo& m) { return json::Object{{"name", m.name}}; }

json::Value policy_info_to_value(const PolicyInfo& p) { return json::Object{{"network", p.network}}; }

json::Value endpoint_info_to_value(const EndpointInfo& e) {
    return json::Object{{"pin", optional_value(e.pin)}, {"url", e.url}};
}

// Optional figures go through optional_value, so the object has the same keys whether or not they
// are set. The quota windows keep their order, and having none gives an empty array.
json::Value usage_info_to_value(const UsageInfo& u) {
    json::Array quota;
    quota.reserve(u.quota.size());
    for (const auto& q : u.quota) quota.push_back(protocol::quota_window_to_value(q));
    return json::Object{
        {"auto_renew", optional_value(u.auto_renew)},
        {"budget_usd", optional_value(u.budget_usd)},
        {"cloud", u.cloud},
        {"expires_at", optional_value(u.expires_at)},
        {"label", optional_value(u.label)},
        {"locked", optional_value(u.locked)},
        {"me", u.me},
        {"month", protocol::usage_summary_to_value(u.month)},
        {"move_min", u.move_min},
        {"points", optional_value(u.points)},
        {"quota", std::move(quota)},
        {"quota_at", optional_value(u.quota_at)},
        {"today", protocol::usage_summary_to_value(u.today)},
        {"week", protocol::usage_summary_to_value(u.week)},
    };
}

// The artifact is already a JSON value, so it is nested as it is and not as quoted text.
json::Value update_notice_to_value(const UpdateNotice& u) {
    return json::Object{
        {"artifact", optional_value(u.artifact)},
        {"current", u.current},
        {"notes", optional_value(u.notes)},
        {"platform", u.platform},
        {"version", u.version},
    };
}

// Each of these builders converts its record and then adds the prefix, so classify_line gives back
// the same kind with the JSON as payload.
std::string member_line(const MemberInfo& m) { return with_prefix(LineKind::Member, member_info_to_value(m)); }
std::string policy_line(const PolicyInfo& p) { return with_prefix(LineKind::Policy, policy_info_to_value(p)); }
std::string endpoint_line(const EndpointInfo& e) { return with_prefix(LineKind::Endpoint, endpoint_info_to_value(e)); }
std::string usage_line(const UsageInfo& u) { return with_prefix(LineKind::Usage, usage_info_to_value(u)); }
std::string update_line(const UpdateNotice& u) { return with_prefix(LineKind::Update, update_notice_to_value(u)); }

}  // namespace varnel::core::session
