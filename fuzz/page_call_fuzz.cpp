// Reads arbitrary text as a message the page posted. Only a message carrying
// the document's nonce and an integer id is taken; a call keeps the command
// name and arguments as sent, and its answer, with any value or error text,
// is JSON that reads back as the same answer.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "desktop/shell/page_call.hpp"

using namespace varnel;
using namespace varnel::desktop;
using namespace varnel::desktop::shell;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    constexpr std::string_view kNonce = "n0nce";
    std::string_view text(reinterpret_cast<const char*>(data), size);
    PageCall call = read_page_call(text, kNonce);
    if (read_page_call(text, "").kind != PageCall::Kind::Ignored) std::abort();
    if (call.kind == PageCall::Kind::Ignored) return 0;

    json::Value msg = json::parse(text, json::LoneSurrogates::Replace);
    if (msg.get("n")->as_string() != kNonce || msg.get("id")->as_uint() != call.id) std::abort();
    if (call.kind == PageCall::Kind::Call) {
        if (msg.get("cmd")->as_string() != call.cmd) std::abort();
        const json::Value* args = msg.get("args");
        if (!(call.args == (args ? *args : json::Value::object()))) std::abort();
    }

    // The answer carries the arguments back as a value, or the command name inside an error text.
    for (bool ok : {true, false}) {
        CommandOutcome outcome{ok, call.args, "Command " + call.cmd + " not found"};
        json::Value back = json::parse(page_answer_json(call.id, outcome));
        const json::Value* id = back.get("id");
        const json::Value* good = back.get("ok");
        if (!id || !id->is_uint() || id->as_uint() != call.id || !good || !good->is_bool() || good->as_bool() != ok)
            std::abort();
        const json::Value* what = back.get(ok ? "value" : "error");
        if (!what || !(ok ? *what == call.args : what->is_string() && what->as_string() == outcome.error))
            std::abort();
    }
    return 0;
}
