/*
 * Builds JSON objects and debug texts from the record structs. The object builders spell out each
 * key by hand instead of walking the Describe tables, so a field added to a record and its table
 * must be added here as well.
 */
#include "protocol/records.hpp"

#include <cmath>

#include "protocol/debug_text.hpp"

namespace varnel::protocol {

namespace {
// JSON has no notation for NaN or infinity: 0.5 stays 0.5, while an infinite cost gives an empty
// Value.
json::Value number(double d) { return std::isfinite(d) ? json::Value(d) : json::Value(); }
}  // namespace

json::Value usage_summary_to_value(const UsageSummary& u) {
    json::Object o;
    o.set("requests", u.requests);
    o.set("input", u.input);
    o.set("cache_write", u.cache_write);
    o.set("cache_read", u.cache_read);
    o.set("output", u.output);
    o.set("compactions", u.compactions);
    o.set("cost_usd", number(u.cost_usd));
    return o;
}

// A `resets_at` of 0 is written as 0, not left out, so the reader has to recognise it as unknown.
json::Value quota_window_to_value(const QuotaWindow& q) {
    json::Object o;
    o.set("name", q.name);
    o.set("utilization", number(q.utilization));
    o.set("resets_at", q.resets_at);
    return o;
}

// The tests ask whether an optional is set, not whether its text is empty: a `folder` holding ""
// still gets its key.
json::Value chat_session_info_to_value(const ChatSessionInfo& s) {
    json::Object o;
    o.set("id", s.id);
    o.set("title", s.title);
    o.set("created_at", s.created_at);
    o.set("updated_at", s.updated_at);
    o.set("running", s.running);
    if (s.device) o.set("device", *s.device);
    if (s.project) o.set("project", *s.project);
    if (s.project_id) o.set("project_id", *s.project_id);
    if (s.folder) o.set("folder", *s.folder);
    if (s.archived) o.set("archived", true);
    if (s.on_computer) o.set("on_computer", true);
    return o;
}

json::Value chat_record_to_value(const ChatRecord& r) {
    json::Object o;
    o.set("id", r.id);
    o.set("at", r.at);
    o.set("kind", r.kind);
    o.set("text", r.text);
    return o;
}

json::Value chat_hit_to_value(const ChatHit& h) {
    json::Object o;
    o.set("session", h.session);
    o.set("snippet", h.snippet);
    o.set("at", h.at);
    return o;
}

// These wrappers keep debug_text.hpp out of the header.
std::string usage_summary_debug(const UsageSummary& u) { return debug::text(u); }
std::string quota_window_debug(const QuotaWindow& q) { return debug::text(q); }
std::string chat_session_info_debug(const ChatSessionInfo& s) { return debug::text(s); }
std::string chat_record_debug(const ChatRecord& r) { return debug::text(r); }
std::string chat_hit_debug(const ChatHit& h) { return debug::text(h); }

}  // namespace varnel::protocol
