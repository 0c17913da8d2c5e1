#include "desktop/shell/page_call.hpp"

#include <optional>

namespace varnel::desktop::shell {

namespace {

constexpr std::string_view kTooDeep = "recursion limit exceeded";

bool is_space(char c) { return c == ' ' || c == '\n' || c == '\t' || c == '\r'; }

size_t skip_space(std::string_view t, size_t i) {
    while (i < t.size() && is_space(t[i])) ++i;
    return i;
}

// Just past the string whose opening quote is at `i`.
std::optional<size_t> string_end(std::string_view t, size_t i) {
    for (++i; i < t.size(); ++i) {
        if (t[i] == '\\') ++i;
        else if (t[i] == '"') return i + 1;
    }
    return std::nullopt;
}

// Just past the value that starts at `i`, found by counting brackets rather
// than by descending, so that no depth is too deep to step over. The value
// itself is not checked.
std::optional<size_t> value_end(std::string_view t, size_t i) {
    if (i >= t.size()) return std::nullopt;
    if (t[i] == '"') return string_end(t, i);
    if (t[i] != '[' && t[i] != '{') {
        while (i < t.size() && !is_space(t[i]) && t[i] != ',' && t[i] != '}' && t[i] != ']') ++i;
        return i;
    }
    size_t depth = 0;
    while (i < t.size()) {
        char c = t[i];
        if (c == '"') {
            auto end = string_end(t, i);
            if (!end) return std::nullopt;
            i = *end;
            continue;
        }
        if (c == '[' || c == '{') ++depth;
        else if (c == ']' || c == '}') {
            if (--depth == 0) return i + 1;
        }
        ++i;
    }
    return std::nullopt;
}

// The top level of a message too deep for the reader: its members "n",
// "id" and "cmd" (each read on its own), the others stepped over. Empty
// when the top level is not an object of members.
std::optional<json::Object> shallow_members(std::string_view t) {
    size_t i = skip_space(t, 0);
    if (i >= t.size() || t[i] != '{') return std::nullopt;
    json::Object out;
    i = skip_space(t, i + 1);
    if (i < t.size() && t[i] == '}') return out;
    for (;;) {
        if (i >= t.size() || t[i] != '"') return std::nullopt;
        auto key_end = string_end(t, i);
        if (!key_end) return std::nullopt;
        json::Value key = json::parse(t.substr(i, *key_end - i), json::LoneSurrogates::Replace);
        i = skip_space(t, *key_end);
        if (i >= t.size() || t[i] != ':') return std::nullopt;
        i = skip_space(t, i + 1);
        auto end = value_end(t, i);
        if (!end) return std::nullopt;
        const std::string& name = key.as_string();
        if (name == "n" || name == "id" || name == "cmd") {
            try {
                out.set(name, json::parse(t.substr(i, *end - i), json::LoneSurrogates::Replace));
            } catch (const json::ParseError&) {
                // Too deep or broken itself: as if it were not there.
            }
        }
        i = skip_space(t, *end);
        if (i < t.size() && t[i] == '}') return out;
        if (i >= t.size() || t[i] != ',') return std::nullopt;
        i = skip_space(t, i + 1);
    }
}

}  // namespace

PageCall read_page_call(std::string_view text, std::string_view nonce) {
    PageCall call;
    json::Value msg;
    try {
        msg = json::parse(text, json::LoneSurrogates::Replace);
    } catch (const json::ParseError& e) {
        if (e.bare() != kTooDeep) return call;
        std::optional<json::Object> head;
        try {
            head = shallow_members(text);
        } catch (const std::exception&) {
            return call;
        }
        if (!head) return call;
        const json::Value* n = head->find("n");
        const json::Value* id_value = head->find("id");
        if (nonce.empty() || !n || !n->if_string() || n->as_string() != nonce || !id_value ||
            id_value->kind() != json::Value::Kind::UInt)
            return call;
        call.id = id_value->as_uint();
        call.kind = PageCall::Kind::TooDeep;
        call.error = e.message();
        return call;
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
