/*
 * Turns control-plane messages into the lines the window reads. chat_to_ui parses a body, hands
 * the message to chat_ui_msg for the choice of shape, and writes the resulting object after the
 * "chat:" prefix. A body that fails to parse and a message the window has no use for both end as
 * no line.
 */
#include "core/session/chat.hpp"

#include <type_traits>

#include "protocol/records.hpp"

namespace varnel::core::inline session {

namespace {

// An absent number becomes an explicit JSON null, so the key stays in the object.
json::Value optional_int(const std::optional<int64_t>& v) { return v ? json::Value(*v) : json::Value(); }

}  // namespace

// Takes the message by value so that the branches can move its parts out. Each object carries a
// "t" tag naming its shape, and its keys are set in alphabetical order; keep both when adding a
// branch.
std::optional<json::Value> chat_ui_msg(protocol::ServerMsg msg) {
    namespace s = protocol::server;
    return std::visit(
        [](auto& m) -> std::optional<json::Value> {
            using M = std::decay_t<decltype(m)>;
            if constexpr (std::is_same_v<M, s::ChatEvent>) {
                return json::Object{{"kind", m.kind}, {"session", m.session}, {"t", "event"}, {"text", m.text}};
            } else if constexpr (std::is_same_v<M, s::ChatSessions>) {
                // With no conversations this still gives an answer,
                // {"sessions":[],"t":"sessions"}, rather than nothing.
                json::Array sessions;
                sessions.reserve(m.sessions.size());
                for (const auto& i : m.sessions) sessions.push_back(protocol::chat_session_info_to_value(i));
                json::Object o;
                o.set("sessions", std::move(sessions));
                o.set("t", "sessions");
                return o;
            } else if constexpr (std::is_same_v<M, s::Settings>) {
                return json::Object{{"t", "settings"}, {"values", std::move(m.values)}};
            } else if constexpr (std::is_same_v<M, s::Instructions>) {
                return json::Object{{"t", "instructions"}, {"text", m.text}};
            } else if constexpr (std::is_same_v<M, s::Account>) {
                return json::Object{{"state", std::move(m.state)}, {"t", "account"}};
            } else if constexpr (std::is_same_v<M, s::Cloud>) {
                return json::Object{{"state", std::move(m.state)}, {"t", "cloud"}};
            } else if constexpr (std::is_same_v<M, s::Plugins>) {
                return json::Object{{"state", std::move(m.state)}, {"t", "plugins"}};
            } else if constexpr (std::is_same_v<M, s::ChatHistory>) {
                json::Array events;
                events.reserve(m.events.size());
                for (const auto& r : m.events) events.push_back(protocol::chat_record_to_value(r));
                json::Object o;
                // Null here when the page carries no "before" value; "more" is sent beside it
                // either way.
                o.set("before", optional_int(m.before));
                o.set("events", std::move(events));
                o.set("more", m.more);
                o.set("session", std::move(m.session));
                o.set("t", "history");
                return o;
            } else if constexpr (std::is_same_v<M, s::ChatSearchHits>) {
                // the side bar's search by content lists these under their rows
                json::Array hits;
                hits.reserve(m.hits.size());
                for (const auto& h : m.hits) hits.push_back(protocol::chat_hit_to_value(h));
                json::Object o;
                o.set("hits", std::move(hits));
                o.set("q", std::move(m.q));
                o.set("t", "chat_search_hits");
                return o;
            } else if constexpr (std::is_same_v<M, s::ChatTranscript>) {
                return json::Object{{"done", m.done}, {"session", m.session}, {"t", "transcript"}, {"text", m.text}};
            } else {
                return std::nullopt;  // the serving loop's own, or ignored
            }
        },
        msg);
}

std::optional<std::string> chat_to_ui(std::string_view body) {
    std::optional<json::Value> v;
    try {
        v = chat_ui_msg(protocol::server_msg_from_json(body));
    } catch (const Error&) {
        // Only the protocol's own Error is turned into no line; an exception of another type
        // reaches the caller.
        return std::nullopt;
    }
    if (!v) return std::nullopt;
    std::string line = "chat:";
    // Appends to the prefix already in the line. An instructions message with the text "hi" gives
    // chat:{"t":"instructions","text":"hi"}.
    json::write(line, *v);
    return line;
}

}  // namespace varnel::core::session
