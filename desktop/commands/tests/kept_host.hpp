#pragma once
// Calls the commands of kept conversations and backups by name with the
// page's JSON arguments, as the command table hands them over, inside a
// temporary XDG_CONFIG_HOME.
#include <stdlib.h>

#include <functional>
#include <map>
#include <stdexcept>
#include <string>

#include "desktop/commands/backups.hpp"
#include "desktop/commands/conversations.hpp"
#include "protocol/error.hpp"
#include "protocol/json.hpp"
#include "protocol/tests/test_util.hpp"

namespace varnel::test {

struct Answer {
    bool ok = false;
    json::Value value;
    std::string error;
};

class KeptHost {
public:
    KeptHost() { ::setenv("XDG_CONFIG_HOME", config.path.c_str(), 1); }

    Answer call(const std::string& cmd, const json::Value& args) {
        auto text = [&](const char* key) { return args.get(key)->as_string(); };
        auto flag = [&](const char* key) { return args.get(key)->as_bool(); };
        auto number = [&](const char* key) { return args.get(key)->as_uint(); };
        std::map<std::string, std::function<json::Value()>> rows{
            {"conv_begin", [&] { desktop::conv_begin(text("account"), text("id")); return json::Value(); }},
            {"conv_write", [&] { return json::Value(desktop::conv_write(text("account"), text("id"), text("data"))); }},
            {"conv_end", [&] { return desktop::conv_end(text("account"), text("id"), flag("ok")); }},
            {"conv_digest", [&] { return desktop::conv_digest(text("account"), text("id")); }},
            {"conv_list", [&] { return desktop::conv_list(text("account")); }},
            {"conv_events", [&] { return desktop::conv_events(text("account"), text("id")); }},
            {"conv_read",
             [&] { return json::Value(desktop::conv_read(text("account"), text("id"), number("offset"), number("len"))); }},
            {"conv_remove", [&] { desktop::conv_remove(text("account"), text("id")); return json::Value(); }},
            {"backup_append",
             [&] { desktop::backup_append(text("dir"), text("name"), text("data"), flag("first")); return json::Value(); }},
            {"backup_finish", [&] { return json::Value(desktop::backup_finish(text("dir"), text("name"))); }},
            {"backup_list", [&] { return desktop::backup_list(text("dir")); }},
            {"backup_read",
             [&] { return desktop::backup_read(text("dir"), text("name"), number("offset"), number("len")); }},
            {"backup_remove", [&] { desktop::backup_remove(text("dir"), text("name"), flag("part")); return json::Value(); }},
        };
        Answer a;
        try {
            a.value = rows.at(cmd)();
            a.ok = true;
        } catch (const Error& e) {
            a.error = e.message();
        }
        return a;
    }

    testing::TempDir config;
};

}  // namespace varnel::test
