/*
 * Reads and writes ClientMsg as JSON, with one reader per variant generated at compile time.
 * Reading finds the tag, turns it into a variant index and uses that index to pick the reader,
 * which moves values out of the parsed tree into the record. The tag table and the reader table
 * both follow the order of ClientMsg::Variant, so one index means the same alternative in both and
 * in the variant itself. Writing puts the tag first, then the fields that are present and not
 * omitted.
 */
#include "protocol/client_msg.hpp"

#include <array>
#include <utility>

namespace varnel::protocol {

namespace {

using json::Array;
using json::Object;
using json::ParseError;
using json::Presence;
using json::Value;

template <size_t... I>
constexpr std::array<std::string_view, sizeof...(I)> make_tags(std::index_sequence<I...>) {
    return {json::Describe<std::variant_alternative_t<I, ClientMsg::Variant>>::tag...};
}
constexpr auto kTags = make_tags(std::make_index_sequence<ClientMsg::kVariants>{});

// "`hello`, `proof`, …, `node_stats`": the tail of the unknown-variant text.
const std::string& tag_list() {
    // Built once, on the first unknown tag; initialisation of a local static is thread-safe.
    static const std::string list = [] {
        std::string s;
        for (auto t : kTags) {
            if (!s.empty()) s += ", ";
            s += '`';
            s += t;
            s += '`';
        }
        return s;
    }();
    return list;
}

std::string elements_in_sequence(size_t n) {
    return std::to_string(n) + (n == 1 ? " element in sequence" : " elements in sequence");
}

// ------------------------------------------------------------ reading, moving

template <class M> M take(Value& v);

// Declared early because the two call each other: take() reads attachments through take_record(),
// whose readers call take() for every field.
template <class R> R take_record(Value& v);

template <class M>
M take(Value& v) {
    // Strings and raw values are moved out, which leaves `v` moved-from, so a value must not be
    // read again after it was taken.
    if constexpr (std::is_same_v<M, std::string>) {
        if (v.is_string()) return std::move(v.as_string());
        return json::Codec<M>::from_value(v);  // refuses with the text's wording
    } else if constexpr (std::is_same_v<M, Value>) {
        return std::move(v);
    } else if constexpr (json::is_optional<M>::value) {
        // Null becomes an empty optional; anything else is read as the inner type, so a wrong type
        // is refused with that type's own error.
        if (v.is_null()) return std::nullopt;
        return take<typename M::value_type>(v);
    } else if constexpr (std::is_same_v<M, std::vector<Attachment>>) {
        // Each element goes through take_record, so an attachment may come as an object or as an
        // array, and the strings inside it are moved as well.
        Array* a = v.if_array();
        if (!a) throw json::invalid_type(json::found_text(v), "a sequence");
        M out;
        out.reserve(a->size());
        for (auto& e : *a) out.push_back(take_record<Attachment>(e));
        return out;
    } else {
        return json::Codec<M>::from_value(v);
    }
}

template <class R, class Fd>
void set_absent(const Fd& fd, R& rec) {
    json::detail::set_default(fd, rec);
}

// Object form: members in their (sorted) order, unknown keys and "t" skipped
// unread, then the first required field in declaration order that is missing.
template <class R>
R read_members(Object& members) {
    R rec{};
    constexpr size_t N = json::detail::field_count<R>();
    // A record without fields would need an array of length zero, which C++ does not allow; its
    // members are then all ignored.
    if constexpr (N > 0) {
        bool seen[N] = {};
        for (auto& m : members) {
            size_t idx = 0;
            // Fields have different types, so the match is a walk over all of them rather than a
            // lookup. `idx` counts along in declaration order to keep `seen` aligned with the
            // fields.
            json::detail::for_each_field<R>([&](const auto& fd) {
                if (fd.name == m.key) {
                    using M = std::decay_t<decltype(rec.*(fd.member))>;
                    rec.*(fd.member) = take<M>(m.value);
                    seen[idx] = true;
                }
                ++idx;
            });
        }
        // Runs after all members were read, so a member of the wrong type is reported before a
        // missing one.
        json::detail::finish_missing(rec, seen);
    }
    return rec;
}

// Array form: the elements are the fields in declaration order. Running out
// at a required field names its position; elements past the last field are
// refused by their count.
template <class R>
R read_elements(Value* elems, size_t n) {
    R rec{};
    constexpr size_t N = json::detail::field_count<R>();
    size_t idx = 0;
    json::detail::for_each_field<R>([&](const auto& fd) {
        using M = std::decay_t<decltype(rec.*(fd.member))>;
        // `n` leaves out the message's tag: for a message holding only its tag it is 0, and a
        // required first field is refused with length 0.
        if (idx < n) {
            rec.*(fd.member) = take<M>(elems[idx]);
        } else if (fd.presence == Presence::Required) {
            throw json::invalid_length(
                n, std::string(json::Describe<R>::expecting) + " with " + json::detail::length_text(N));
        } else {
            set_absent(fd, rec);
        }
        ++idx;
    });
    // Checked last, so a bad element among the known fields is reported before the surplus.
    if (n > N) throw json::invalid_length(n, elements_in_sequence(N));
    return rec;
}

template <class R>
R take_record(Value& v) {
    if (Object* o = v.if_object()) return read_members<R>(*o);
    if (Array* a = v.if_array()) return read_elements<R>(a->data(), a->size());
    throw json::invalid_type(json::found_text(v), json::Describe<R>::expecting);
}

// One reader per variant, generated from the table.
struct Rest {
    // These pointers borrow from the value being read, so a Rest must not outlive it. A null
    // `members` means array form.
    Object* members = nullptr;  // object form ("t" still among them)
    Value* elems = nullptr;     // array form: the elements after the tag
    size_t n = 0;
};
using VariantReader = ClientMsg (*)(Rest&);

template <size_t I>
ClientMsg read_variant(Rest& rest) {
    using R = std::variant_alternative_t<I, ClientMsg::Variant>;
    if (rest.members) return ClientMsg(read_members<R>(*rest.members));
    return ClientMsg(read_elements<R>(rest.elems, rest.n));
}

template <size_t... I>
constexpr std::array<VariantReader, sizeof...(I)> make_readers(std::index_sequence<I...>) {
    return {&read_variant<I>...};
}
constexpr auto kReaders = make_readers(std::make_index_sequence<ClientMsg::kVariants>{});

// ------------------------------------------------------------ writing

template <class R>
void write_fields(std::string& out, const R& rec) {
    // Every field starts with a comma, which is right only because the caller has already written
    // the tag member.
    json::detail::for_each_field<R>([&](const auto& fd) {
        using M = std::decay_t<decltype(rec.*(fd.member))>;
        const M& m = rec.*(fd.member);
        if constexpr (json::is_optional<M>::value) {
            if (!m) return;
        }
        // `omit` may be null, meaning the field has no rule for being left out.
        if (fd.omit && fd.omit(m)) return;
        out += ',';
        json::write_string(out, fd.name);
        out += ':';
        json::Codec<M>::write(out, m);
    });
}

}  // namespace

// An index past the last variant throws std::out_of_range.
std::string_view client_msg_tag(size_t index) { return kTags.at(index); }

std::string_view ClientMsg::tag() const noexcept {
    // A valueless variant has the index variant_npos, which would read far outside the table.
    return value.valueless_by_exception() ? std::string_view() : kTags[value.index()];
}

size_t client_msg_variant_id(const Value& tag) {
    const std::string* s = tag.if_string();
    if (!s) throw json::invalid_type(json::found_text(tag), "variant identifier");
    // The comparison is exact, case included, and the result is always a valid index into
    // kReaders.
    for (size_t i = 0; i < kTags.size(); ++i)
        if (kTags[i] == *s) return i;
    throw ParseError("unknown variant `" + *s + "`, expected one of " + tag_list());
}

// Takes the value by copy or move and owns it, so the readers can empty it without touching the
// caller's tree.
ClientMsg client_msg_from_json(Value value) {
    Rest rest;
    size_t id;
    if (Object* o = value.if_object()) {
        const Value* t = o->find("t");
        if (!t) throw json::missing_field("t");
        // The tag is resolved before any reader runs, so an unknown tag is refused before any
        // field is looked at.
        id = client_msg_variant_id(*t);
        rest.members = o;
    } else if (Array* a = value.if_array()) {
        if (a->empty()) throw json::missing_field("t");
        id = client_msg_variant_id(a->front());
        // The empty array was refused above; without that, `front()` would be invalid and `size()
        // - 1` would wrap. With the tag alone this points one past the end, and `n` of 0 keeps it
        // from being read.
        rest.elems = a->data() + 1;
        rest.n = a->size() - 1;
    } else {
        throw json::invalid_type(json::found_text(value), "internally tagged enum ClientMsg");
    }
    return kReaders[id](rest);
}

void attachment_to_json(const Attachment& a, std::string& out) { json::write_record(out, a); }

// Appends to `out` without clearing it, so a message can be written inside a larger text.
void client_msg_to_json(const ClientMsg& msg, std::string& out) {
    out += "{\"t\":";
    json::write_string(out, msg.tag());
    std::visit([&](const auto& rec) { write_fields(out, rec); }, msg.value);
    out += '}';
}

std::string client_msg_to_string(const ClientMsg& msg) {
    std::string out;
    out.reserve(128);
    client_msg_to_json(msg, out);
    return out;
}

}  // namespace varnel::protocol
