#pragma once
// command-host as the page's stand-in for the commands of kept conversations
// and backups: each call goes through the real command table, with
// XDG_CONFIG_HOME pointing at a temporary folder.
#include <chrono>
#include <cstdint>
#include <string>

#include "desktop/tests/host_harness.hpp"
#include "protocol/json.hpp"
#include "testing/test_util.hpp"

namespace varnel::test {

struct Answer {
    bool ok = false;
    json::Value value;
    std::string error;
};

class KeptHost {
public:
    KeptHost() : host_("command-host", {{"XDG_CONFIG_HOME", config.path.string()}}) {}

    Answer call(const std::string& cmd, const json::Value& args) {
        uint64_t id = ++last_id_;
        host_.call(id, cmd, json::to_string(args));
        Answer a;
        // A backup's pieces are megabytes, synced to disk: a busy disk can
        // hold one for many seconds.
        auto line = host_.answer_line(id, std::chrono::seconds(120));
        if (!line) {
            a.error = "<no answer>";
            return a;
        }
        json::Value answer = json::parse(*line);
        a.ok = answer.get("ok")->as_bool();
        if (a.ok) a.value = *answer.get("value");
        else a.error = answer.get("value")->as_string();
        return a;
    }

    TempDir config;  // before the host, which is started with it

private:
    Host host_;
    uint64_t last_id_ = 0;
};

}  // namespace varnel::test
