/*
 * Turns a client's JSON text into a hello's token or into a script for the page to run. Both
 * readers parse through parse_or_null, where broken JSON becomes null; null has no members, so
 * such text fails the same "t" test as a message of another type.
 */
#include "desktop/bridge/bridge_texts.hpp"

namespace varnel::desktop::bridge {

namespace {

// Any JSON text; null for anything else.
json::Value parse_or_null(std::string_view text) {
    try {
        return json::parse(text);
    } catch (const json::ParseError&) {
        return json::Value();
    }
}

}  // namespace

std::optional<std::string> hello_token(std::string_view text) {
    json::Value hello = parse_or_null(text);
    const json::Value* t = hello.get("t");
    const json::Value* token = hello.get("token");
    if (!t || !t->is_string() || t->as_string() != "hello" || !token || !token->is_string()) return std::nullopt;
    return token->as_string();
}

std::optional<BridgeCall> read_bridge_call(uint64_t client, std::string_view text) {
    json::Value msg = parse_or_null(text);
    const json::Value* t = msg.get("t");
    if (!t || !t->is_string() || t->as_string() != "invoke") return std::nullopt;
    // A member that was not sent becomes null, so the page finds all four keys.
    auto member = [&](const char* key) {
        const json::Value* v = msg.get(key);
        return v ? *v : json::Value();
    };
    BridgeCall call;
    call.id = member("id");
    const std::string text_of_call = json::to_string(
        json::Value(json::Object{{"args", member("args")}, {"client", client}, {"cmd", member("cmd")}, {"id", call.id}}));
    call.script = "window.__bridgeInvoke && window.__bridgeInvoke(JSON.parse(";
    // Encoded a second time: {"id":1} becomes "{\"id\":1}", which JSON.parse turns back into the
    // object.
    json::write_string(call.script, text_of_call);
    call.script += "))";
    return call;
}

}  // namespace varnel::desktop::bridge
