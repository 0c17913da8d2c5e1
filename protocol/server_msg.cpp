/*
 * Turns control-plane bodies into ServerMsg values and back into JSON or debug text. Reading
 * splits the body into a tag and raw value slices, picks a reader from a table by the tag's index,
 * types the slices, and last checks that nothing follows. The tag list, the variant's alternatives
 * and the reader table share one index, so a new message needs the same place in the tag list and
 * the variant. The slices point into the caller's body, which must stay alive until reading ends.
 */
#include "protocol/server_msg.hpp"

#include <array>
#include <utility>

#include "protocol/debug_text.hpp"

namespace varnel::protocol {

namespace {

using json::ParseError;
using json::Reader;

// In declaration order, the order of the ServerMsg alternatives.
constexpr std::array<std::string_view, kServerMsgVariants> kTags = {
    "challenge",     "welcome",      "echo",         "error",        "usage",         "release",
    "chat_event",    "chat_sessions", "chat_search_hits", "settings", "instructions", "node_welcome",
    "node_request",  "account",      "cloud",        "plugins",      "chat_history",  "chat_transcript",
    "policy",        "endpoint",
};

// Built once, on first use. It begins with the backtick that closes the quoted tag, which is why
// the caller adds only the opening one.
const std::string& unknown_variant_tail() {
    static const std::string tail = [] {
        std::string s = "`, expected one of ";
        for (size_t i = 0; i < kTags.size(); ++i) {
            if (i) s += ", ";
            s += '`';
            s += kTags[i];
            s += '`';
        }
        return s;
    }();
    return tail;
}

// One member (or element) other than the tag, as its raw JSON text.
struct Kept {
    std::string key;  // empty in the array form
    // A view into the body given to server_msg_from_json, not a copy, so it is valid only as long
    // as that body.
    std::string_view value;
};

template <class M> M read_kept(Reader& r);

// A record inside a message: object or array form. Its object form refuses
// a repeated field; its array form refuses elements beyond the last field.
template <class R>
R read_kept_record(Reader& r) {
    R rec{};
    int c = r.parse_whitespace();
    if (c != '{' && c != '[') r.fail_invalid_type(json::Describe<R>::expecting);
    r.enter();
    r.eat();
    if (c == '{') {
        json::read_record_members(r, rec);
        r.leave();
        r.end_map();
        return rec;
    }
    json::read_record_elements(r, rec);
    constexpr size_t n = json::detail::field_count<R>();
    // A record without fields has read no element yet, so the next one would be the first and has
    // no comma before it.
    bool first = n == 0;
    size_t count = n;
    while (r.has_next_element(first)) {
        r.ignore_value();
        ++count;
    }
    // Counting starts at n, and surplus elements are skipped rather than refused at once, so the
    // text gives the full length: four elements for two fields report length 4.
    if (count > n) throw json::invalid_length(count, json::detail::length_text(n) + " in sequence");
    r.leave();
    r.end_seq();
    return rec;
}

// Chooses by type at compile time: a described record takes the strict path above, a vector reads
// its elements through this same function, and other types go to their codec.
template <class M>
M read_kept(Reader& r) {
    if constexpr (json::is_record<M>::value) {
        return read_kept_record<M>(r);
    } else if constexpr (debug::is_vector<M>::value) {
        if (r.parse_whitespace() != '[') r.fail_invalid_type("a sequence");
        r.enter();
        r.eat();
        M out;
        bool first = true;
        while (r.has_next_element(first)) out.push_back(read_kept<typename M::value_type>(r));
        r.leave();
        r.end_seq();
        return out;
    } else {
        return json::Codec<M>::from_text(r);
    }
}

// Reads one field's value from its kept text. The text was checked in
// stage A, so only typing refusals can arise here.
template <class M>
M read_field(std::string_view text) {
    Reader sub(text);
    return read_kept<M>(sub);
}

// Fills the variant from the object form by matching names. Members are taken in text order, so
// the first bad one in the text decides the error, and a name without a field is passed over
// without typing its value.
template <class V>
void read_members(const std::vector<Kept>& kept, V& v) {
    constexpr size_t n = json::detail::field_count<V>();
    bool seen[n] = {};
    for (const auto& k : kept) {
        size_t idx = 0;
        bool done = false;
        json::detail::for_each_field<V>([&](const auto& fd) {
            if (!done && fd.name == k.key) {
                done = true;
                if (seen[idx]) throw json::duplicate_field(fd.name);
                using M = std::decay_t<decltype(v.*(fd.member))>;
                v.*(fd.member) = read_field<M>(k.value);
                seen[idx] = true;
            }
            ++idx;
        });
    }
    // Absent fields are settled only after the loop, so a typing error or a repeated field is
    // reported before a missing one.
    json::detail::finish_missing(v, seen);
}

// Fills the variant from the array form by position. The tag is not among the kept elements: an
// echo array holding only its tag has length 0 and is refused, because text is required.
template <class V>
void read_elements(const std::vector<Kept>& kept, V& v) {
    constexpr size_t n = json::detail::field_count<V>();
    size_t idx = 0;
    json::detail::for_each_field<V>([&](const auto& fd) {
        using M = std::decay_t<decltype(v.*(fd.member))>;
        if (idx < kept.size()) {
            v.*(fd.member) = read_field<M>(kept[idx].value);
        } else if (fd.presence == json::Presence::Required) {
            throw json::invalid_length(
                kept.size(), std::string(json::Describe<V>::expecting) + " with " + json::detail::length_text(n));
        } else if (fd.presence == json::Presence::Defaulted) {
            json::detail::set_default(fd, v);
        } else {
            v.*(fd.member) = {};
        }
        ++idx;
    });
    // Checked after the fields are typed, so a badly typed element is reported before a surplus
    // one.
    if (kept.size() > n) throw json::invalid_length(kept.size(), json::detail::length_text(n) + " in sequence");
}

template <size_t I>
ServerMsg read_variant(const std::vector<Kept>& kept, bool array_form) {
    std::variant_alternative_t<I, ServerMsg> v{};
    try {
        if (array_form) read_elements(kept, v);
        else read_members(kept, v);
    } catch (const ParseError& e) {
        // Field errors are reported without a position.
        throw ParseError(e.bare());
    }
    return ServerMsg(std::in_place_index<I>, std::move(v));
}

using VariantReader = ServerMsg (*)(const std::vector<Kept>&, bool);

template <size_t... I>
constexpr std::array<VariantReader, sizeof...(I)> make_readers(std::index_sequence<I...>) {
    return {&read_variant<I>...};
}

constexpr auto kReaders = make_readers(std::make_index_sequence<kServerMsgVariants>{});

// The tag's value: a string naming one of the variants.
size_t read_tag(Reader& r) {
    int c = r.parse_whitespace();
    if (c < 0) throw r.peek_error("EOF while parsing a value");
    if (c != '"') r.fail_invalid_type("variant identifier");
    r.eat();
    std::string tag = r.parse_string();
    try {
        return server_msg_variant_id(tag);
    } catch (const ParseError& e) {
        // The lookup throws without a position, but envelope errors carry one, so its text is
        // raised again through the reader.
        throw r.error(e.bare());
    }
}

// Stage A: the envelope. Leaves the reader just past the message's value.
size_t read_envelope(Reader& r, std::string_view body, std::vector<Kept>& kept, bool& array_form) {
    int c = r.parse_whitespace();
    if (c < 0) throw r.peek_error("EOF while parsing a value");
    auto keep_value = [&](std::string key) {
        r.parse_whitespace();
        // Taken after the white space, so the slice starts at the value itself. For a member text
        // holding "hi", the slice is those four characters, quotes included.
        size_t start = r.index();
        r.ignore_value();
        kept.push_back(Kept{std::move(key), body.substr(start, r.index() - start)});
    };
    if (c == '{') {
        array_form = false;
        r.enter();
        r.eat();
        std::optional<size_t> tag;
        bool first = true;
        while (r.has_next_key(first)) {
            std::string key = r.read_key();
            if (key == "t") {
                // A second tag is refused as soon as its key is read, before its value. Other
                // repeated keys are kept here and refused later, if they name a field.
                if (tag) throw r.error(json::duplicate_field("t").bare());
                r.parse_object_colon();
                tag = read_tag(r);
            } else {
                r.parse_object_colon();
                keep_value(std::move(key));
            }
        }
        r.leave();
        r.end_map();
        // Known only once the object has closed, so a syntax error further on in the object is
        // reported ahead of the missing tag.
        if (!tag) throw r.error(json::missing_field("t").bare());
        return *tag;
    }
    if (c == '[') {
        array_form = true;
        r.enter();
        r.eat();
        bool first = true;
        if (!r.has_next_element(first)) {
            r.leave();
            r.end_seq();
            throw r.error(json::missing_field("t").bare());
        }
        size_t tag = read_tag(r);
        while (r.has_next_element(first)) keep_value({});
        r.leave();
        r.end_seq();
        return tag;
    }
    r.fail_invalid_type("internally tagged enum ServerMsg");
}

template <class F>
decltype(auto) visit_described(const ServerMsg& m, F&& f) {
    return std::visit(std::forward<F>(f), m);
}

}  // namespace

size_t server_msg_variant_id(std::string_view tag) {
    for (size_t i = 0; i < kTags.size(); ++i)
        if (kTags[i] == tag) return i;
    throw ParseError("unknown variant `" + std::string(tag) + unknown_variant_tail());
}

ServerMsg server_msg_from_json(std::string_view body) {
    Reader r(body);
    std::vector<Kept> kept;
    bool array_form = false;
    size_t id = read_envelope(r, body, kept, array_form);
    // Field errors come before the trailing check: a body with a bad field and extra text after it
    // reports the field.
    ServerMsg msg = kReaders[id](kept, array_form);
    r.end();
    return msg;
}

// An id from outside may be out of range, and at() then throws std::out_of_range.
std::string_view server_msg_tag(size_t variant_id) { return kTags.at(variant_id); }
std::string_view server_msg_tag(const ServerMsg& m) { return kTags[m.index()]; }

std::string_view server_msg_debug_name(const ServerMsg& m) {
    return visit_described(m, [](const auto& v) {
        return debug::record_name(json::Describe<std::decay_t<decltype(v)>>::expecting);
    });
}

std::string server_msg_to_json(const ServerMsg& m) {
    std::string out = "{\"t\":";
    json::write_string(out, server_msg_tag(m));
    std::string fields;
    visit_described(m, [&](const auto& v) { json::write_record(fields, v); });
    // An empty record is written as two characters, the braces. Otherwise the record's own opening
    // brace is skipped and its closing brace ends the whole message.
    if (fields.size() > 2) {
        out += ',';
        out.append(fields, 1);
    } else {
        out += '}';
    }
    return out;
}

// Goes through the text form, so both forms follow the same rules for omitted fields.
json::Value server_msg_to_value(const ServerMsg& m) { return json::parse(server_msg_to_json(m)); }

std::string server_msg_debug(const ServerMsg& m) {
    std::string out;
    visit_described(m, [&](const auto& v) { debug::write_record(out, v); });
    return out;
}

}  // namespace varnel::protocol
