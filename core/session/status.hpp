#pragma once
// The lines through which a device session reports to the desktop
// application: a prefix ("status:", "member:", ...) directly followed by its
// payload, or any other text as a log line.
//
// Threads: any thread; the functions build and read lines from values the
// caller owns and keep no state.
#include <cstdint>
#include <exception>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "protocol/json.hpp"
#include "protocol/records.hpp"
#include "protocol/server_msg.hpp"

namespace varnel::core::inline session {

// This build's own version (the project's version in CMake), reported beside
// a newer release, to bridge clients and as the window's version.
std::string_view build_version();

enum class LineKind : uint8_t { Status, Member, Chat, Usage, Policy, Activity, Endpoint, Update, Log };

// One line as the line router sees it: its kind and the text after the
// prefix (the whole line for a log line).
struct CoreLine {
    LineKind kind = LineKind::Log;
    std::string_view payload;
};

// Prefixes are matched exactly, in lower case. "update:" counts only with a
// JSON payload ("update: notice ignored: ..." is a log line).
CoreLine classify_line(std::string_view line);
// "status:" ... "update:"; empty for Log.
std::string_view line_prefix(LineKind kind);
// "varnel-status" ... "varnel-update", "varnel-log".
std::string_view ui_event_name(LineKind kind);

// ---------------------------------------------------------------- status

std::string status_connecting_line();
std::string status_online_line();
std::string status_paused_line();
std::string status_stopped_line();
// "status:offline|session ended (served {}); reconnecting"
std::string status_offline_line(uint64_t served);
// "status:error|{}" with the failure's outermost message only.
std::string status_error_line(std::string_view outermost);
std::string status_error_line(const std::exception& e);

// ---------------------------------------------------------------- log lines

// "control: logged in to {} (proto {}); session {}"
std::string logged_in_line(std::string_view server, uint16_t proto, std::string_view session_id);
// "device: serving tools under {}"
std::string serving_tools_line(std::string_view root);
// "device: <- {} (id {})"
std::string device_request_line(std::string_view method, uint64_t id);
// "server: {}"
std::string server_error_line(std::string_view message);
// "update: notice ignored: {}" with the outermost message.
std::string update_ignored_line(std::string_view outermost);

// ---------------------------------------------------------------- payloads

struct MemberInfo {
    std::string name;
};

struct PolicyInfo {
    bool network = false;
};

struct EndpointInfo {
    std::string url;
    std::optional<std::string> pin;
};

// The figures of a `usage` message, as the server sent them; every key is
// always written.
using UsageInfo = protocol::server::Usage;

// A verified, newer release. `artifact` is the JSON object of this
// platform's artifact ({platform, sha256, url}), or none; the key is always written.
struct UpdateNotice {
    std::string version;
    std::string current = std::string(build_version());
    std::optional<std::string> notes;
    std::optional<json::Value> artifact;
    std::string platform;
};

// From the server's messages.
UsageInfo usage_info_from(const protocol::server::Usage& u);
EndpointInfo endpoint_info_from(const protocol::server::Endpoint& e);
PolicyInfo policy_info_from(const protocol::server::Policy& p);

json::Value member_info_to_value(const MemberInfo& m);
json::Value policy_info_to_value(const PolicyInfo& p);
json::Value endpoint_info_to_value(const EndpointInfo& e);
json::Value usage_info_to_value(const UsageInfo& u);
json::Value update_notice_to_value(const UpdateNotice& u);

std::string member_line(const MemberInfo& m);
std::string policy_line(const PolicyInfo& p);
std::string endpoint_line(const EndpointInfo& e);
std::string usage_line(const UsageInfo& u);
std::string update_line(const UpdateNotice& u);

}  // namespace varnel::core::session
