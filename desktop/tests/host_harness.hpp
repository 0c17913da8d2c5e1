#pragma once
// command-host (or its fixture build) as a child process, driven through its
// call lines.
#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "protocol/json.hpp"
#include "testing/child_process.hpp"

namespace varnel::test {

using namespace std::chrono_literals;

inline std::string bin(const std::string& name) { return std::string(VARNEL_BIN_DIR) + "/" + name; }

class Host : public ChildProcess {
public:
    explicit Host(const std::string& program = "command-host", std::map<std::string, std::string> env = {})
        : ChildProcess({bin(program)}, {.stdin_pipe = true, .env = std::move(env)}) {}

    // Sends {"id": id, "cmd": cmd, "args": args}; `args_json` is JSON text,
    // or empty to leave "args" out.
    void call(uint64_t id, const std::string& cmd, const std::string& args_json = "{}") {
        std::string line = R"({"id":)" + std::to_string(id) + R"(,"cmd":)" + json::to_string(json::Value(cmd));
        if (!args_json.empty()) line += R"(,"args":)" + args_json;
        send(line + "}");
    }

    // The whole answer line of call `id`, searched from the first line.
    std::optional<std::string> answer_line(uint64_t id, std::chrono::milliseconds limit = 20s) {
        return wait_prefix(answer_prefix(id), limit);
    }
    // The "value" of call `id`'s answer, as compact JSON text, prefixed with
    // "error: " for a failure; "<no answer>" when none came.
    std::string answer(uint64_t id, std::chrono::milliseconds limit = 20s) {
        auto line = answer_line(id, limit);
        if (!line) return "<no answer>";
        json::Value v = json::parse(*line);
        const json::Value& value = *v.get("value");
        if (v.get("ok")->as_bool()) return json::to_string(value);
        return "error: " + value.as_string();
    }
    std::string call_and_answer(uint64_t id, const std::string& cmd, const std::string& args_json = "{}") {
        call(id, cmd, args_json);
        return answer(id);
    }

    // The payload of the next event named `name` after the cursor.
    std::optional<json::Value> next_event(const std::string& name, std::chrono::milliseconds limit = 20s) {
        auto line = next_prefix(R"({"event":)" + json::to_string(json::Value(name)) + ",", limit);
        if (!line) return std::nullopt;
        return *json::parse(*line).get("payload");
    }

    // Every line in the order it came: answers as "#id", events as their name.
    std::vector<std::string> order() {
        std::vector<std::string> out;
        for (const auto& l : lines()) {
            json::Value v = json::parse(l);
            if (const json::Value* id = v.get("id")) out.push_back("#" + json::to_string(*id));
            else out.push_back(v.get("event")->as_string());
        }
        return out;
    }

    static std::string answer_prefix(uint64_t id) { return R"({"id":)" + std::to_string(id) + R"(,"ok":)"; }
};

}  // namespace varnel::test
