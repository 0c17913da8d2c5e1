// Reads arbitrary text as a bridge client's hello and as its call. A hello
// gives the token it carries and nothing else; a call's script must hand the
// page exactly one JSON string literal, which reads back as the call with
// its client number.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "desktop/bridge/bridge_texts.hpp"

using namespace varnel;
using namespace varnel::desktop::bridge;

namespace {

json::Value parse_or_null(std::string_view text) {
    try {
        return json::parse(text);
    } catch (const json::ParseError&) {
        return json::Value();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    json::Value msg = parse_or_null(text);
    const json::Value* t = msg.get("t");
    auto is_t = [&](std::string_view want) { return t && t->is_string() && t->as_string() == want; };

    std::optional<std::string> token = hello_token(text);
    const json::Value* sent = msg.get("token");
    if (token.has_value() != (is_t("hello") && sent && sent->is_string())) std::abort();
    if (token && *token != sent->as_string()) std::abort();

    constexpr uint64_t kClient = 7;
    std::optional<BridgeCall> call = read_bridge_call(kClient, text);
    if (call.has_value() != is_t("invoke")) std::abort();
    if (!call) return 0;
    constexpr std::string_view kHead = "window.__bridgeInvoke && window.__bridgeInvoke(JSON.parse(";
    constexpr std::string_view kTail = "))";
    std::string_view script = call->script;
    if (!script.starts_with(kHead) || !script.ends_with(kTail)) std::abort();
    std::string_view literal = script.substr(kHead.size(), script.size() - kHead.size() - kTail.size());
    // The middle reads as one JSON string and nothing else: no script text
    // can sit beside it.
    json::Value inner = json::parse(literal);
    if (!inner.is_string()) std::abort();
    json::Value passed = json::parse(inner.as_string());
    const json::Value* client = passed.get("client");
    if (!client || !client->is_uint() || client->as_uint() != kClient) std::abort();
    auto same = [&](const char* key) {
        const json::Value* was = msg.get(key);
        const json::Value* now = passed.get(key);
        return now && (was ? *now == *was : now->is_null());
    };
    if (!same("id") || !same("cmd") || !same("args") || !(call->id == *passed.get("id"))) std::abort();
    return 0;
}
