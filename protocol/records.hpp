#pragma once
// The records that travel inside the server's messages: usage figures, quota
// windows, the conversation list, history entries and search hits. Each is
// described once (Describe<R>) so that reading, writing and the debug text
// follow the same field table.
#include <cstdint>
#include <optional>
#include <string>
#include <tuple>

#include "protocol/json.hpp"

namespace varnel::protocol {

// One quota window of the account's subscription.
struct QuotaWindow {
    std::string name;
    double utilization = 0;  // per cent used, as the server gives it
    int64_t resets_at = 0;   // seconds since the epoch; 0 when unknown
    bool operator==(const QuotaWindow&) const = default;
};

// This device's model usage over one period.
struct UsageSummary {
    int64_t requests = 0;
    int64_t input = 0;
    int64_t cache_write = 0;
    int64_t cache_read = 0;
    int64_t output = 0;
    int64_t compactions = 0;
    double cost_usd = 0;
    bool operator==(const UsageSummary&) const = default;
};

// One conversation as the server lists it.
struct ChatSessionInfo {
    std::string id;
    std::string title;
    int64_t created_at = 0;
    int64_t updated_at = 0;
    bool running = false;
    std::optional<std::string> device;
    std::optional<std::string> project;
    std::optional<std::string> project_id;
    std::optional<std::string> folder;
    bool archived = false;
    bool on_computer = false;
    bool operator==(const ChatSessionInfo&) const = default;
};

// One stored entry of a conversation's history.
struct ChatRecord {
    int64_t id = 0;  // 0 when the server gives none
    int64_t at = 0;
    std::string kind;
    std::string text;
    bool operator==(const ChatRecord&) const = default;
};

// One conversation that matches a search.
struct ChatHit {
    std::string session;
    std::string snippet;
    int64_t at = 0;
    bool operator==(const ChatHit&) const = default;
};

// JSON objects for the window. Non-finite floats become null.
json::Value usage_summary_to_value(const UsageSummary& u);
json::Value quota_window_to_value(const QuotaWindow& q);
// Optional texts only when present, `archived` and `on_computer` only when true.
json::Value chat_session_info_to_value(const ChatSessionInfo& s);
json::Value chat_record_to_value(const ChatRecord& r);
json::Value chat_hit_to_value(const ChatHit& h);

// Debug texts: `UsageSummary { requests: 1, ..., cost_usd: 0.5 }`.
std::string usage_summary_debug(const UsageSummary& u);
std::string quota_window_debug(const QuotaWindow& q);
std::string chat_session_info_debug(const ChatSessionInfo& s);
std::string chat_record_debug(const ChatRecord& r);
std::string chat_hit_debug(const ChatHit& h);

}  // namespace varnel::protocol

namespace varnel::json {

template <> struct Describe<protocol::QuotaWindow> {
    using R = protocol::QuotaWindow;
    static constexpr std::string_view expecting = "struct QuotaWindow";
    static inline const auto fields = std::make_tuple(
        field("name", &R::name), field("utilization", &R::utilization), field("resets_at", &R::resets_at));
};

template <> struct Describe<protocol::UsageSummary> {
    using R = protocol::UsageSummary;
    static constexpr std::string_view expecting = "struct UsageSummary";
    static inline const auto fields = std::make_tuple(
        field("requests", &R::requests), field("input", &R::input), field("cache_write", &R::cache_write),
        field("cache_read", &R::cache_read), field("output", &R::output), field("compactions", &R::compactions),
        field("cost_usd", &R::cost_usd));
};

template <> struct Describe<protocol::ChatSessionInfo> {
    using R = protocol::ChatSessionInfo;
    static constexpr std::string_view expecting = "struct ChatSessionInfo";
    static inline const auto fields = std::make_tuple(
        field("id", &R::id), field("title", &R::title), field("created_at", &R::created_at),
        field("updated_at", &R::updated_at), field("running", &R::running), field("device", &R::device),
        field("project", &R::project), field("project_id", &R::project_id), field("folder", &R::folder),
        defaulted("archived", &R::archived), defaulted("on_computer", &R::on_computer));
};

template <> struct Describe<protocol::ChatRecord> {
    using R = protocol::ChatRecord;
    static constexpr std::string_view expecting = "struct ChatRecord";
    static inline const auto fields = std::make_tuple(
        defaulted("id", &R::id), field("at", &R::at), field("kind", &R::kind), field("text", &R::text));
};

template <> struct Describe<protocol::ChatHit> {
    using R = protocol::ChatHit;
    static constexpr std::string_view expecting = "struct ChatHit";
    static inline const auto fields = std::make_tuple(
        field("session", &R::session), field("snippet", &R::snippet), field("at", &R::at));
};

}  // namespace varnel::json
