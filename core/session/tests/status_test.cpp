/*
 * Checks the text lines that report session state in both directions: builders turn values into a
 * line, and classify_line takes a line back to its kind and payload. Expected texts are compared
 * in full, so JSON key order, number format and spacing are part of what is fixed here. Some tests
 * feed in parsed server messages or text with control characters, since these end up in the same
 * lines. No test depends on another.
 */
#include "core/session/status.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "protocol/error.hpp"

using namespace varnel::core;
using varnel::json::to_string;

namespace {

// A prefix counts only when it matches exactly: Status:online and status :online both fall back to
// Log. An update line also needs more than its prefix, because a bare update: and the
// notice-ignored text are logs, while a bare status: stays a Status with an empty payload.
TEST(StatusLines, Classify) {
    struct Case {
        const char* line;
        LineKind kind;
        const char* payload;
        const char* event;
    } cases[] = {
        {"status:online", LineKind::Status, "online", "varnel-status"},
        {"member:{\"name\":\"a\"}", LineKind::Member, "{\"name\":\"a\"}", "varnel-member"},
        {"chat:{}", LineKind::Chat, "{}", "varnel-chat"},
        {"usage:{}", LineKind::Usage, "{}", "varnel-usage"},
        {"policy:{}", LineKind::Policy, "{}", "varnel-policy"},
        {"activity:{}", LineKind::Activity, "{}", "varnel-activity"},
        {"endpoint:{}", LineKind::Endpoint, "{}", "varnel-endpoint"},
        {"update:{\"version\":\"1\"}", LineKind::Update, "{\"version\":\"1\"}", "varnel-update"},
        {"update: notice ignored: bad", LineKind::Log, "update: notice ignored: bad", "varnel-log"},
        {"update:", LineKind::Log, "update:", "varnel-log"},
        {"Status:online", LineKind::Log, "Status:online", "varnel-log"},
        {"status :online", LineKind::Log, "status :online", "varnel-log"},
        {"status:", LineKind::Status, "", "varnel-status"},
        {"control: logged in", LineKind::Log, "control: logged in", "varnel-log"},
        {"", LineKind::Log, "", "varnel-log"},
    };
    for (const auto& c : cases) {
        CoreLine l = classify_line(c.line);
        EXPECT_EQ(l.kind, c.kind) << c.line;
        EXPECT_EQ(l.payload, c.payload) << c.line;
        EXPECT_EQ(ui_event_name(l.kind), c.event) << c.line;
        // For a typed line, prefix plus payload gives back the whole line, so nothing is lost in
        // the split. A Log payload already is the whole line, control: included, so the sum is not
        // checked for it.
        if (l.kind != LineKind::Log) {
            EXPECT_EQ(std::string(line_prefix(l.kind)) + std::string(l.payload), c.line);
        }
    }
}

TEST(StatusLines, Texts) {
    EXPECT_EQ(status_connecting_line(), "status:connecting");
    EXPECT_EQ(status_online_line(), "status:online");
    EXPECT_EQ(status_paused_line(), "status:paused");
    EXPECT_EQ(status_stopped_line(), "status:stopped");
    EXPECT_EQ(status_offline_line(12), "status:offline|session ended (served 12); reconnecting");
    // Only the outer context reaches the line; the inner cause, connection refused, is left out of
    // it.
    varnel::Error e = varnel::Error("connection refused").context("could not reach the server");
    EXPECT_EQ(status_error_line(e), "status:error|could not reach the server");
    EXPECT_EQ(logged_in_line("eu-1", 2, "s-9"), "control: logged in to eu-1 (proto 2); session s-9");
    EXPECT_EQ(serving_tools_line("/home/u/Quarn Cloud"), "device: serving tools under /home/u/Quarn Cloud");
    // The id is the largest unsigned 64-bit number, so a signed or narrower type on the way would
    // print something else.
    EXPECT_EQ(device_request_line("tools/call", 18446744073709551615ull),
              "device: <- tools/call (id 18446744073709551615)");
    EXPECT_EQ(server_error_line("quota exceeded"), "server: quota exceeded");
    EXPECT_EQ(update_ignored_line("release signature does not verify"),
              "update: notice ignored: release signature does not verify");
    EXPECT_EQ(classify_line(update_ignored_line("x")).kind, LineKind::Log);
}

// Outside text cannot start a line of its own, so it cannot pass for a status.
TEST(StatusLines, ControlCharactersInOutsideTextAreEscaped) {
    // The explicit length 3 keeps the zero byte, which would otherwise end the C string at once.
    // Newline, return and tab come out as \n, \r and \t, the other control bytes as \x and two hex
    // digits, and the | passes unchanged.
    const std::string forged = "a\nstatus:error|forged\r\t" + std::string("\0\x1b\x7f", 3) + "z";
    const std::string shown = "a\\nstatus:error|forged\\r\\t\\x00\\x1b\\x7fz";
    EXPECT_EQ(device_request_line(forged, 7), "device: <- " + shown + " (id 7)");
    EXPECT_EQ(server_error_line(forged), "server: " + shown);
    EXPECT_EQ(update_ignored_line(forged), "update: notice ignored: " + shown);
    EXPECT_EQ(logged_in_line(forged, 2, forged), "control: logged in to " + shown + " (proto 2); session " + shown);
    EXPECT_EQ(status_error_line(varnel::Error(forged)), "status:error|" + shown);
}

TEST(StatusLines, SmallPayloads) {
    EXPECT_EQ(member_line({"Ana \"A\""}), R"(member:{"name":"Ana \"A\""})");
    EXPECT_EQ(policy_line({false}), R"(policy:{"network":false})");
    EXPECT_EQ(endpoint_line({"wss://x.example:443", std::nullopt}), R"(endpoint:{"pin":null,"url":"wss://x.example:443"})");
    EXPECT_EQ(endpoint_line({"wss://h", "ab12"}), R"(endpoint:{"pin":"ab12","url":"wss://h"})");
}

// Optional fields that were not set appear as null and an empty list as [], so both records here
// have the same fourteen keys. Counts print as integers, while cost_usd keeps its decimal point
// even at zero.
TEST(StatusLines, UsageKeepsEveryKey) {
    UsageInfo only_required;
    only_required.week.requests = 3;
    only_required.week.cost_usd = 0.25;
    const char* zero =
        R"({"cache_read":0,"cache_write":0,"compactions":0,"cost_usd":0.0,"input":0,"output":0,"requests":0})";
    std::string want = std::string(R"(usage:{"auto_renew":null,"budget_usd":null,"cloud":false,"expires_at":null,)") +
                       R"("label":null,"locked":null,"me":"","month":)" + zero +
                       R"(,"move_min":0,"points":null,"quota":[],"quota_at":null,"today":)" + zero +
                       R"(,"week":{"cache_read":0,"cache_write":0,"compactions":0,"cost_usd":0.25,"input":0,"output":0,"requests":3}})";
    EXPECT_EQ(usage_line(only_required), want);

    UsageInfo full = only_required;
    full.budget_usd = std::numeric_limits<double>::quiet_NaN();
    full.locked = "budget";
    full.quota = {{"5h", 41.5, 1700000000}, {"week", 1e16, -1}};
    full.quota_at = -5;
    full.expires_at = 9;
    full.points = 0;
    full.auto_renew = true;
    full.label = "Pro";
    full.cloud = true;
    // The largest unsigned 32-bit number; passing through a signed 32-bit type would turn it into
    // -1.
    full.move_min = 4294967295u;
    full.me = "me@x";
    auto v = usage_info_to_value(full);
    EXPECT_EQ(v.as_object().size(), 14u);
    EXPECT_NE(usage_line(full).find(R"("budget_usd":null,)"), std::string::npos);  // not finite
    EXPECT_EQ(to_string(*v.get("quota")),
              R"([{"name":"5h","resets_at":1700000000,"utilization":41.5},{"name":"week","resets_at":-1,"utilization":1e+16}])");
    EXPECT_EQ(to_string(*v.get("move_min")), "4294967295");
    EXPECT_EQ(v.get("auto_renew")->as_bool(), true);
    EXPECT_EQ(v.get("quota_at")->as_int(), -5);
}

// Lines made from the server's own messages.
TEST(StatusLines, FromServerMessages) {
    namespace p = varnel::protocol;
    // The totals arrive as bare arrays, so position alone gives the meaning. Seven different
    // numbers reveal a swap: 3 must land in cache_write and 4 in cache_read, 5 in output and 6 in
    // compactions. std::get throws if the message parses as another type.
    auto usage = std::get<p::server::Usage>(p::server_msg_from_json(
        R"({"t":"usage","today":[1,2,3,4,5,6,0.5],"week":[0,0,0,0,0,0,0],"month":[0,0,0,0,0,0,0]})"));
    auto v = usage_info_to_value(usage_info_from(usage));
    EXPECT_EQ(v.as_object().size(), 14u);
    EXPECT_EQ(to_string(*v.get("today")),
              R"({"cache_read":4,"cache_write":3,"compactions":6,"cost_usd":0.5,"input":2,"output":5,"requests":1})");
    EXPECT_EQ(to_string(*v.get("quota")), "[]");
    EXPECT_EQ(to_string(*v.get("me")), R"("")");

    auto ep = std::get<p::server::Endpoint>(p::server_msg_from_json(R"({"t":"endpoint","url":"wss://n"})"));
    EXPECT_EQ(endpoint_line(endpoint_info_from(ep)), R"(endpoint:{"pin":null,"url":"wss://n"})");
    auto pol = std::get<p::server::Policy>(p::server_msg_from_json(R"({"t":"policy","network":true})"));
    EXPECT_EQ(policy_line(policy_info_from(pol)), R"(policy:{"network":true})");
}

TEST(StatusLines, UpdateNotice) {
    UpdateNotice n;
    n.version = "0.2.0";
    n.platform = "linux-x86_64";
    // The test does not set current on the notice, so its value comes from the code under test,
    // and the expected text has to follow when that value changes.
    EXPECT_EQ(update_line(n),
              R"(update:{"artifact":null,"current":"0.1.38","notes":null,"platform":"linux-x86_64","version":"0.2.0"})");
    n.notes = "faster";
    // The keys are given as url, sha256, platform and come out sorted, inside the nested object as
    // well.
    n.artifact = varnel::json::Object{{"url", "https://d/x"}, {"sha256", "00ff"}, {"platform", "linux-x86_64"}};
    EXPECT_EQ(update_line(n),
              R"(update:{"artifact":{"platform":"linux-x86_64","sha256":"00ff","url":"https://d/x"},"current":"0.1.38",)"
              R"("notes":"faster","platform":"linux-x86_64","version":"0.2.0"})");
    EXPECT_EQ(classify_line(update_line(n)).kind, LineKind::Update);
}

}  // namespace
