#pragma once
// JSON for every message, answer and payload of the product.
//
// - `Value`: the dynamic form. Objects keep their members in ascending byte
//   order of the keys; a later duplicate replaces an earlier one. Numbers are
//   exactly one of three kinds: non-negative integer, negative integer, float.
// - `write` / `to_string`: compact text, with the product's float forms.
// - `Reader`: a pull reader over one text with line and column positions, the
//   127-level limit and the fixed refusal texts. `parse` reads a whole text.
// - Typed records: a record's fields are described once in a table
//   (`Describe<R>`), and the same table drives reading from text, reading
//   from a held value and writing.
#include <charconv>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <variant>
#include <deque>
#include <vector>

#include "protocol/error.hpp"

namespace varnel::json {

class Value;
using Array = std::vector<Value>;

struct Member;

// An object: members sorted by key bytes, keys unique.
class Reader;

class Object {
    friend class Reader;

public:
    using iterator = std::vector<Member>::iterator;
    using const_iterator = std::vector<Member>::const_iterator;

    // Special members are defined after Member is complete, so Value can hold an Object.
    Object() noexcept;
    Object(std::initializer_list<Member> members);
    Object(const Object&);
    Object(Object&&) noexcept;
    Object& operator=(const Object&);
    Object& operator=(Object&&) noexcept;
    ~Object();

    // Defined after Member is complete.
    size_t size() const noexcept;
    bool empty() const noexcept;
    const_iterator begin() const noexcept;
    const_iterator end() const noexcept;
    iterator begin() noexcept;
    iterator end() noexcept;

    const Value* find(std::string_view key) const noexcept;
    Value* find(std::string_view key) noexcept;
    bool contains(std::string_view key) const noexcept { return find(key) != nullptr; }
    // The member's value, inserted as null when missing.
    Value& operator[](std::string_view key);
    // Sets key to value, replacing an earlier value.
    void set(std::string key, Value value);
    bool erase(std::string_view key);

    // Builds from members in any order; for a repeated key the later one wins.
    static Object from_unsorted(std::vector<Member> members);

    bool operator==(const Object& other) const;

private:
    std::vector<Member> items_;
};

class Value {
    friend class Reader;

public:
    enum class Kind : uint8_t { Null, Bool, UInt, Int, Float, String, Array, Object };

    Value() noexcept : v_(nullptr) {}
    Value(std::nullptr_t) noexcept : v_(nullptr) {}
    Value(bool b) noexcept : v_(b) {}
    template <class I, std::enable_if_t<std::is_integral_v<I> && !std::is_same_v<I, bool>, int> = 0>
    Value(I i) noexcept {
        if constexpr (std::is_signed_v<I>) {
            if (i < 0) v_ = static_cast<int64_t>(i);
            else v_ = static_cast<uint64_t>(i);
        } else {
            v_ = static_cast<uint64_t>(i);
        }
    }
    Value(double d) noexcept : v_(d) {}
    Value(float d) noexcept : v_(static_cast<double>(d)) {}
    Value(std::string s) noexcept : v_(std::move(s)) {}
    Value(std::string_view s) : v_(std::string(s)) {}
    Value(const char* s) : v_(std::string(s)) {}
    Value(Array a) noexcept : v_(std::move(a)) {}
    Value(Object o) noexcept : v_(std::move(o)) {}

    static Value object() { return Value(Object{}); }
    static Value array() { return Value(Array{}); }

    Kind kind() const noexcept { return static_cast<Kind>(v_.index()); }
    bool is_null() const noexcept { return kind() == Kind::Null; }
    bool is_bool() const noexcept { return kind() == Kind::Bool; }
    bool is_number() const noexcept {
        auto k = kind();
        return k == Kind::UInt || k == Kind::Int || k == Kind::Float;
    }
    bool is_integer() const noexcept { return kind() == Kind::UInt || kind() == Kind::Int; }
    bool is_uint() const noexcept { return kind() == Kind::UInt; }
    bool is_int() const noexcept { return kind() == Kind::Int; }
    bool is_float() const noexcept { return kind() == Kind::Float; }
    bool is_string() const noexcept { return kind() == Kind::String; }
    bool is_array() const noexcept { return kind() == Kind::Array; }
    bool is_object() const noexcept { return kind() == Kind::Object; }

    // Unchecked accessors: call only after the matching is_*().
    bool as_bool() const noexcept { return std::get<bool>(v_); }
    uint64_t as_uint() const noexcept { return std::get<uint64_t>(v_); }
    int64_t as_int() const noexcept { return std::get<int64_t>(v_); }
    double as_float() const noexcept { return std::get<double>(v_); }
    // Any number as a double (integers converted to the nearest double).
    double as_double() const noexcept;
    const std::string& as_string() const noexcept { return std::get<std::string>(v_); }
    std::string& as_string() noexcept { return std::get<std::string>(v_); }
    const Array& as_array() const noexcept { return std::get<Array>(v_); }
    Array& as_array() noexcept { return std::get<Array>(v_); }
    const Object& as_object() const noexcept { return std::get<Object>(v_); }
    Object& as_object() noexcept { return std::get<Object>(v_); }

    // Checked pointers: null when the value is of another kind.
    const std::string* if_string() const noexcept { return std::get_if<std::string>(&v_); }
    const Array* if_array() const noexcept { return std::get_if<Array>(&v_); }
    const Object* if_object() const noexcept { return std::get_if<Object>(&v_); }
    Object* if_object() noexcept { return std::get_if<Object>(&v_); }
    Array* if_array() noexcept { return std::get_if<Array>(&v_); }

    // Member of an object, or null when this is not an object or lacks the key.
    const Value* get(std::string_view key) const noexcept {
        auto* o = if_object();
        return o ? o->find(key) : nullptr;
    }
    // Builder access: turns a null into an empty object first.
    Value& operator[](std::string_view key);

    bool operator==(const Value& other) const { return v_ == other.v_; }

private:
    std::variant<std::nullptr_t, bool, uint64_t, int64_t, double, std::string, Array, Object> v_;
};

struct Member {
    std::string key;
    Value value;
    bool operator==(const Member& o) const { return key == o.key && value == o.value; }
};

inline Object::Object() noexcept = default;
inline Object::Object(const Object&) = default;
inline Object::Object(Object&&) noexcept = default;
inline Object& Object::operator=(const Object&) = default;
inline Object& Object::operator=(Object&&) noexcept = default;
inline Object::~Object() = default;
inline size_t Object::size() const noexcept { return items_.size(); }
inline bool Object::empty() const noexcept { return items_.empty(); }
inline Object::const_iterator Object::begin() const noexcept { return items_.begin(); }
inline Object::const_iterator Object::end() const noexcept { return items_.end(); }
inline Object::iterator Object::begin() noexcept { return items_.begin(); }
inline Object::iterator Object::end() noexcept { return items_.end(); }

// ---------------------------------------------------------------- writing

void write(std::string& out, const Value& v);
std::string to_string(const Value& v);
// A JSON string literal with the product's escapes.
void write_string(std::string& out, std::string_view s);
void write_uint(std::string& out, uint64_t v);
void write_int(std::string& out, int64_t v);
// Shortest round-trip digits; 2.0, 0.00001, 1e+16, 1.5e-7; NaN and infinities as null.
void write_float(std::string& out, double d);
std::string float_text(double d);

// ---------------------------------------------------------------- errors

// A refusal of the reader or of typed reading. `message()` and `what()` hold
// the whole text, with " at line {} column {}" when a position is known.
class ParseError : public Error {
public:
    explicit ParseError(std::string bare) : Error(bare), bare_(std::move(bare)) {}
    ParseError(std::string bare, size_t line, size_t column)
        : Error(bare + " at line " + std::to_string(line) + " column " + std::to_string(column)),
          bare_(std::move(bare)), line_(line), column_(column), has_position_(true) {}

    const std::string& bare() const noexcept { return bare_; }
    bool has_position() const noexcept { return has_position_; }
    size_t line() const noexcept { return line_; }
    size_t column() const noexcept { return column_; }

private:
    std::string bare_;
    size_t line_ = 0, column_ = 0;
    bool has_position_ = false;
};

// How a refused value is named in "invalid type: {found}, expected {}".
std::string found_text(const Value& v);
// A text in double quotes with quotation marks, reverse solidi, control and
// non-printable characters escaped (the "unknown permission mode {}" form).
std::string quote_debug(std::string_view s);
void append_quote_debug(std::string& out, std::string_view s);

ParseError invalid_type(const std::string& found, std::string_view expected);
ParseError invalid_value_integer(std::string_view integer, std::string_view expected);
ParseError invalid_length(size_t n, std::string_view expected);
ParseError missing_field(std::string_view name);
ParseError duplicate_field(std::string_view name);

// ---------------------------------------------------------------- reading

// A number as read from text.
struct Number {
    enum Kind : uint8_t { UInt, Int, Float } kind;
    uint64_t u = 0;
    int64_t i = 0;
    double f = 0;
    Value to_value() const;
    std::string found() const;  // "integer `5`", "floating point `2.0`"
};

// How a reader takes a \u escape of a UTF-16 surrogate without its partner.
// The server's messages are read strictly; other peers (MCP servers, the
// browser's DevTools) may cut a string inside a pair, and their readers take
// each lone surrogate as U+FFFD rather than refuse the whole message.
enum class LoneSurrogates : uint8_t { Refuse, Replace };

// Pull reader over one JSON text. Its primitives follow one rule for
// positions: an error about a byte still to be read points just past that
// byte (`peek_error`), an error about what was already read points at the
// current index (`error`), and an error raised without a position (by a
// typed record) takes the position where the enclosing value finished.
class Reader {
public:
    static constexpr int kMaxDepth = 127;

    explicit Reader(std::string_view text, LoneSurrogates lone = LoneSurrogates::Refuse) noexcept
        : p_(reinterpret_cast<const uint8_t*>(text.data())), n_(text.size()), lone_(lone) {}

    // Reads one whole value and refuses anything but white space after it.
    Value parse_document();

    // -- primitives
    // Skips white space; the next byte, or -1 at the end.
    int parse_whitespace() noexcept {
        while (i_ < n_) {
            uint8_t c = p_[i_];
            if (c == ' ' || c == '\n' || c == '\t' || c == '\r') ++i_;
            else return c;
        }
        return -1;
    }
    void eat() noexcept { ++i_; }
    size_t index() const noexcept { return i_; }
    std::string_view text() const noexcept { return {reinterpret_cast<const char*>(p_), n_}; }

    ParseError error(std::string_view message) const;       // at the current index
    ParseError peek_error(std::string_view message) const;   // just past the next byte
    // Gives a positionless error the current position.
    ParseError fix_position(const ParseError& e) const;
    [[noreturn]] void fail_fix(const ParseError& e) const { throw fix_position(e); }

    // Refuses anything but trailing white space ("trailing characters").
    void end();

    // Nesting: call before eating '[' or '{' and `leave` after its end.
    void enter();
    void leave() noexcept { ++remaining_depth_; }

    // A whole value (the dynamic reading).
    Value parse_value();
    // A whole value, checked and thrown away.
    void ignore_value();
    // After the opening quote was eaten: the unescaped string.
    std::string parse_string();
    void parse_string_into(std::string& out);
    // From the current byte, '-' or a digit.
    Number parse_number();
    // Reads `ident` (e.g. "ull" after 'n' was eaten).
    void parse_ident(const char* rest);

    // Object and array walking, after the '{' or '[' was eaten.
    // True when a key follows (and its '"' is next); false at '}'.
    bool has_next_key(bool& first);
    // After has_next_key: the key (reads the quoted string).
    std::string read_key() { eat(); return parse_string(); }
    void parse_object_colon();
    void end_map();   // the closing '}', eaten
    bool has_next_element(bool& first);
    void end_seq();   // the closing ']', eaten

    // The "invalid type: {found}, expected {expected}" refusal of the value
    // that starts at the next byte, read as far as needed to name it.
    [[noreturn]] void fail_invalid_type(std::string_view expected);

    std::pair<size_t, size_t> position_of(size_t index) const noexcept;

private:
    const uint8_t* p_;
    size_t n_;
    size_t i_ = 0;
    LoneSurrogates lone_;
    int remaining_depth_ = kMaxDepth + 1;
    // Scratch stacks of the elements and members being read, shared by all
    // depths; a deque keeps references stable while nested values are pushed.
    std::deque<Value> values_;
    std::deque<Member> members_;
    std::vector<uint32_t> order_;

    void parse_value_into(Value& out);
    void parse_array_body(Array& out);
    void parse_object_body(Object& out);
    void ignore_string();
    uint32_t decode_hex_escape();
    void parse_escape(std::string& out);
};

// Reads one JSON value from a whole text.
Value parse(std::string_view text, LoneSurrogates lone = LoneSurrogates::Refuse);

// ---------------------------------------------------------------- typed records

enum class Presence : uint8_t { Required, Optional, Defaulted };

template <class R, class M>
struct Field {
    std::string_view name;
    M R::*member;
    Presence presence;
    M (*make_default)() = nullptr;         // Defaulted: the default; value-initialised when null
    bool (*omit)(const M&) = nullptr;       // writing: leave the member out when true
    // Writing: leave the member out when `pred` holds.
    constexpr Field when_omitted(bool (*pred)(const M&)) const {
        Field f = *this;
        f.omit = pred;
        return f;
    }
};

template <class T> struct is_optional : std::false_type {};
template <class T> struct is_optional<std::optional<T>> : std::true_type {};

// Required, or optional when the member is a std::optional.
template <class R, class M>
constexpr Field<R, M> field(std::string_view name, M R::*member) {
    return Field<R, M>{name, member, is_optional<M>::value ? Presence::Optional : Presence::Required};
}
// Missing reads as the member type's value-initialised default.
template <class R, class M>
constexpr Field<R, M> defaulted(std::string_view name, M R::*member, M (*make)() = nullptr) {
    return Field<R, M>{name, member, Presence::Defaulted, make};
}

// Specialise for every record:
//   template <> struct Describe<RpcError> {
//       static constexpr std::string_view expecting = "struct RpcError";
//       static inline const auto fields = std::make_tuple(field("code", &RpcError::code), ...);
//   };
// `expecting` is what follows "expected " in refusals; "struct variant
// ServerMsg::Challenge" for a variant of a tagged message.
template <class R> struct Describe;

template <class R, class = void> struct is_record : std::false_type {};
template <class R> struct is_record<R, std::void_t<decltype(Describe<R>::fields)>> : std::true_type {};

// Field codecs: reading from text, from a held value, and writing.
template <class M, class = void> struct Codec;

std::string read_string(Reader& r);
std::string read_string(const Value& v);
bool read_bool(Reader& r);
bool read_bool(const Value& v);
double read_f64(Reader& r);
double read_f64(const Value& v);
// Unsigned integer fields up to `max`, named by `type` ("u16", "u64").
uint64_t read_unsigned(Reader& r, uint64_t max, std::string_view type);
uint64_t read_unsigned(const Value& v, uint64_t max, std::string_view type);
int64_t read_i64(Reader& r);
int64_t read_i64(const Value& v);
Value read_any(Reader& r);

template <> struct Codec<std::string> {
    static std::string from_text(Reader& r) { return read_string(r); }
    static std::string from_value(const Value& v) { return read_string(v); }
    static void write(std::string& out, const std::string& s) { write_string(out, s); }
};
template <> struct Codec<bool> {
    static bool from_text(Reader& r) { return read_bool(r); }
    static bool from_value(const Value& v) { return read_bool(v); }
    static void write(std::string& out, bool b) { out += b ? "true" : "false"; }
};
template <> struct Codec<double> {
    static double from_text(Reader& r) { return read_f64(r); }
    static double from_value(const Value& v) { return read_f64(v); }
    static void write(std::string& out, double d) { write_float(out, d); }
};
template <> struct Codec<int64_t> {
    static int64_t from_text(Reader& r) { return read_i64(r); }
    static int64_t from_value(const Value& v) { return read_i64(v); }
    static void write(std::string& out, int64_t i) { write_int(out, i); }
};
template <class U>
struct Codec<U, std::enable_if_t<std::is_same_v<U, uint16_t> || std::is_same_v<U, uint32_t> ||
                                 std::is_same_v<U, uint64_t>>> {
    static constexpr std::string_view type = sizeof(U) == 2 ? "u16" : sizeof(U) == 4 ? "u32" : "u64";
    static U from_text(Reader& r) { return static_cast<U>(read_unsigned(r, UINT64_MAX >> (64 - 8 * sizeof(U)), type)); }
    static U from_value(const Value& v) { return static_cast<U>(read_unsigned(v, UINT64_MAX >> (64 - 8 * sizeof(U)), type)); }
    static void write(std::string& out, U u) { write_uint(out, u); }
};
template <> struct Codec<Value> {
    static Value from_text(Reader& r) { return read_any(r); }
    static Value from_value(const Value& v) { return v; }
    static void write(std::string& out, const Value& v) { json::write(out, v); }
};
template <class T> struct Codec<std::optional<T>> {
    static std::optional<T> from_text(Reader& r) {
        if (r.parse_whitespace() == 'n') {
            r.eat();
            r.parse_ident("ull");
            return std::nullopt;
        }
        return Codec<T>::from_text(r);
    }
    static std::optional<T> from_value(const Value& v) {
        if (v.is_null()) return std::nullopt;
        return Codec<T>::from_value(v);
    }
    static void write(std::string& out, const std::optional<T>& o) {
        if (o) Codec<T>::write(out, *o);
        else out += "null";
    }
};
template <class T> struct Codec<std::vector<T>> {
    static std::vector<T> from_text(Reader& r) {
        int c = r.parse_whitespace();
        if (c < 0) throw r.peek_error("EOF while parsing a value");
        if (c != '[') r.fail_invalid_type("a sequence");
        r.enter();
        r.eat();
        std::vector<T> out;
        try {
            bool first = true;
            while (r.has_next_element(first)) out.push_back(Codec<T>::from_text(r));
        } catch (const ParseError& e) {
            r.leave();
            try { r.end_seq(); } catch (const ParseError&) {}
            r.fail_fix(e);
        }
        r.leave();
        r.end_seq();
        return out;
    }
    static std::vector<T> from_value(const Value& v) {
        const Array* a = v.if_array();
        if (!a) throw invalid_type(found_text(v), "a sequence");
        std::vector<T> out;
        out.reserve(a->size());
        for (const auto& e : *a) out.push_back(Codec<T>::from_value(e));
        return out;
    }
    static void write(std::string& out, const std::vector<T>& v) {
        out += '[';
        for (size_t i = 0; i < v.size(); ++i) {
            if (i) out += ',';
            Codec<T>::write(out, v[i]);
        }
        out += ']';
    }
};

namespace detail {

template <class R, class F>
void for_each_field(F&& f) {
    std::apply([&](const auto&... fd) { (f(fd), ...); }, Describe<R>::fields);
}
template <class R>
constexpr size_t field_count() {
    return std::tuple_size_v<std::decay_t<decltype(Describe<R>::fields)>>;
}

template <class Fd>
void set_default(const Fd& fd, auto& rec) {
    using M = std::decay_t<decltype(rec.*(fd.member))>;
    rec.*(fd.member) = fd.make_default ? fd.make_default() : M{};
}

// Fills missing fields; throws "missing field" for the first required one.
template <class R>
void finish_missing(R& rec, const bool* seen) {
    size_t idx = 0;
    for_each_field<R>([&](const auto& fd) {
        if (!seen[idx]) {
            if (fd.presence == Presence::Required) throw missing_field(fd.name);
            if (fd.presence == Presence::Defaulted) set_default(fd, rec);
            else rec.*(fd.member) = {};
        }
        ++idx;
    });
}

std::string length_text(size_t n);  // "1 element" / "3 elements"

}  // namespace detail

// The members of a record's object form in text order, from just after the
// '{' through the '}', with duplicates refused as soon as they are met.
// Unknown keys are read and ignored. Missing-field errors carry no position:
// the caller fixes it where the enclosing value ends.
template <class R>
void read_record_members(Reader& r, R& rec) {
    constexpr size_t N = detail::field_count<R>();
    bool seen[N ? N : 1] = {};
    bool first = true;
    while (r.has_next_key(first)) {
        r.eat();
        std::string key = r.parse_string();
        size_t idx = 0, hit = N;
        detail::for_each_field<R>([&](const auto& fd) {
            if (hit == N && fd.name == key) hit = idx;
            ++idx;
        });
        if (hit == N) {
            r.parse_object_colon();
            r.ignore_value();
            continue;
        }
        if (seen[hit]) {
            idx = 0;
            detail::for_each_field<R>([&](const auto& fd) {
                if (idx++ == hit) throw duplicate_field(fd.name);
            });
        }
        r.parse_object_colon();
        idx = 0;
        detail::for_each_field<R>([&](const auto& fd) {
            if (idx++ == hit) {
                using M = std::decay_t<decltype(rec.*(fd.member))>;
                rec.*(fd.member) = Codec<M>::from_text(r);
            }
        });
        seen[hit] = true;
    }
    detail::finish_missing(rec, seen);
}

// The elements of a record's array form, from just after the '['; stops
// after the last field (the caller's end_seq refuses further elements).
template <class R>
void read_record_elements(Reader& r, R& rec) {
    constexpr size_t N = detail::field_count<R>();
    bool first = true;
    size_t idx = 0;
    bool ended = false;
    detail::for_each_field<R>([&](const auto& fd) {
        using M = std::decay_t<decltype(rec.*(fd.member))>;
        if (!ended && r.has_next_element(first)) {
            rec.*(fd.member) = Codec<M>::from_text(r);
        } else {
            ended = true;
            if (fd.presence == Presence::Required)
                throw invalid_length(idx, std::string(Describe<R>::expecting) + " with " + detail::length_text(N));
            if (fd.presence == Presence::Defaulted) detail::set_default(fd, rec);
            else rec.*(fd.member) = {};
        }
        ++idx;
    });
}

// A record from the value at the reader's position (object or array form).
template <class R>
R read_record(Reader& r) {
    R rec{};
    int c = r.parse_whitespace();
    if (c < 0) throw r.peek_error("EOF while parsing a value");
    if (c != '{' && c != '[') r.fail_invalid_type(Describe<R>::expecting);
    r.enter();
    r.eat();
    try {
        if (c == '{') read_record_members(r, rec);
        else read_record_elements(r, rec);
    } catch (const ParseError& e) {
        r.leave();
        if (!e.has_position()) {
            try { c == '{' ? r.end_map() : r.end_seq(); } catch (const ParseError&) {}
        }
        r.fail_fix(e);
    }
    r.leave();
    c == '{' ? r.end_map() : r.end_seq();
    return rec;
}

// A record from a whole text: the record's own errors win over "trailing characters".
template <class R>
R record_from_text(std::string_view text) {
    Reader r(text);
    R rec = read_record<R>(r);
    r.end();
    return rec;
}

// A record from a held value: keys are walked in their sorted order; errors have no position.
template <class R>
R record_from_value(const Value& v) {
    R rec{};
    constexpr size_t N = detail::field_count<R>();
    if (const Object* o = v.if_object()) {
        bool seen[N ? N : 1] = {};
        for (const auto& m : *o) {
            size_t idx = 0;
            detail::for_each_field<R>([&](const auto& fd) {
                if (fd.name == m.key) {
                    using M = std::decay_t<decltype(rec.*(fd.member))>;
                    rec.*(fd.member) = Codec<M>::from_value(m.value);
                    seen[idx] = true;
                }
                ++idx;
            });
        }
        detail::finish_missing(rec, seen);
        return rec;
    }
    if (const Array* a = v.if_array()) {
        size_t idx = 0;
        detail::for_each_field<R>([&](const auto& fd) {
            using M = std::decay_t<decltype(rec.*(fd.member))>;
            if (idx < a->size()) {
                rec.*(fd.member) = Codec<M>::from_value((*a)[idx]);
            } else if (fd.presence == Presence::Required) {
                throw invalid_length(a->size(), std::string(Describe<R>::expecting) + " with " + detail::length_text(N));
            } else if (fd.presence == Presence::Defaulted) {
                detail::set_default(fd, rec);
            } else {
                rec.*(fd.member) = {};
            }
            ++idx;
        });
        if (a->size() > N) throw invalid_length(a->size(), "fewer elements in array");
        return rec;
    }
    throw invalid_type(found_text(v), Describe<R>::expecting);
}

// Writes a record's fields in declaration order. An absent optional is left
// out; a field with an `omit` rule is left out when the rule holds.
template <class R>
void write_record(std::string& out, const R& rec) {
    out += '{';
    bool first = true;
    detail::for_each_field<R>([&](const auto& fd) {
        using M = std::decay_t<decltype(rec.*(fd.member))>;
        const M& m = rec.*(fd.member);
        if constexpr (is_optional<M>::value) {
            if (!m) return;
        }
        if (fd.omit && fd.omit(m)) return;
        if (!first) out += ',';
        first = false;
        write_string(out, fd.name);
        out += ':';
        Codec<M>::write(out, m);
    });
    out += '}';
}

template <class R>
std::string record_to_string(const R& rec) {
    std::string s;
    write_record(s, rec);
    return s;
}

template <class R> struct Codec<R, std::enable_if_t<is_record<R>::value>> {
    static R from_text(Reader& r) { return read_record<R>(r); }
    static R from_value(const Value& v) { return record_from_value<R>(v); }
    static void write(std::string& out, const R& rec) { write_record(out, rec); }
};

}  // namespace varnel::json
