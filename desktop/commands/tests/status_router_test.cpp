// The status-line router: the event each line becomes, and which lines of a
// loop the window no longer drives are dropped.
#include <gtest/gtest.h>

#include "core/session/session_control.hpp"
#include "desktop/commands/status_router.hpp"
#include "desktop/commands/tests/test_app.hpp"

namespace varnel::test {
namespace {

using namespace varnel::desktop;

TEST(StatusRouter, EachLineBecomesOneEventAndStaleStatusIsDropped) {
    struct Case {
        std::string line;
        std::string event;    // empty: dropped when another loop is driven
        std::string payload;  // the JSON string sent
    };
    const std::vector<Case> cases = {
        {"status:online", "varnel-status", R"("online")"},
        {"status:error|boom", "varnel-status", R"("error|boom")"},
        {"status:", "varnel-status", R"("")"},
        {R"(member:{"name":"Ann"})", "varnel-member", R"("{\"name\":\"Ann\"}")"},
        {R"(endpoint:{"pin":null,"url":"wss://x/"})", "varnel-endpoint", R"("{\"pin\":null,\"url\":\"wss://x/\"}")"},
        {"chat:", "varnel-chat", R"("")"},
        {"usage:{}", "varnel-usage", R"("{}")"},
        {R"(policy:{"network":true})", "varnel-policy", R"("{\"network\":true}")"},
        {"activity:{}", "varnel-activity", R"("{}")"},
        {R"(update:{"version":"9"})", "varnel-update", R"("{\"version\":\"9\"}")"},
        {"update:{", "varnel-update", R"("{")"},
        {"update: notice ignored: bad", "varnel-log", R"("update: notice ignored: bad")"},
        {"chat", "varnel-log", R"("chat")"},
        {"STATUS:online", "varnel-log", R"("STATUS:online")"},
        {"device: serving tools under /r", "varnel-log", R"("device: serving tools under /r")"},
    };
    auto own = core::new_session_control();
    auto other = core::new_session_control();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        const bool keyed = c.event == "varnel-status" || c.event == "varnel-member" || c.event == "varnel-endpoint";
        // The slot empty (after `stop`), holding this loop, holding a newer one.
        for (auto held : {std::shared_ptr<core::SessionControl>(), own, other}) {
            Commands k;
            k.state.swap_control(held);
            status_line_sink(k.app, k.state, own)(c.line);
            auto events = k.app.events();
            if (held == other && keyed) {
                EXPECT_TRUE(events.empty());
                continue;
            }
            ASSERT_EQ(events.size(), 1u);
            EXPECT_EQ(events[0].first, c.event);
            EXPECT_EQ(events[0].second, c.payload);
        }
    }
}

}  // namespace
}  // namespace varnel::test
