#include "desktop/shell/page_call.hpp"

namespace varnel::desktop::shell {

PageCall read_page_call(std::string_view text, std::string_view nonce) {
    PageCall call;
    json::Value msg;
    try {
        msg = json::parse(text, json::LoneSurrogates::Replace);
    } catch (const std::exception&) {
        return call;
    }
    // Only the current document's top frame knows the nonce.
    const json::Value* n = msg.get("n");
    if (nonce.empty() || !n || !n->if_string() || n->as_string() != nonce) return call;
    const json::Value* id_value = msg.get("id");
    if (!id_value || id_value->kind() != json::Value::Kind::UInt) return call;
    call.id = id_value->as_uint();
    const json::Value* cmd_value = msg.get("cmd");
    if (!cmd_value || !cmd_value->if_string()) {
        call.kind = PageCall::Kind::BadName;
        return call;
    }
    call.kind = PageCall::Kind::Call;
    call.cmd = cmd_value->as_string();
    const json::Value* args_value = msg.get("args");
    call.args = args_value ? *args_value : json::Value::object();
    return call;
}

std::string page_answer_json(uint64_t id, const CommandOutcome& outcome) {
    std::string out = "{\"id\":";
    json::write_uint(out, id);
    if (outcome.ok) {
        out += ",\"ok\":true,\"value\":";
        json::write(out, outcome.value);
    } else {
        out += ",\"ok\":false,\"error\":";
        json::write_string(out, outcome.error);
    }
    out += "}";
    return out;
}

}  // namespace varnel::desktop::shell
