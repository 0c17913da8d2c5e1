/*
 * Keeps JSON objects as vectors of members sorted by key, writes values as compact text, and reads
 * text with a recursive descent Reader that builds values or skips them. The Reader moves one
 * index over the bytes: parse_whitespace peeks at the next significant byte (-1 at the end), eat
 * consumes it, and nesting passes through a shared depth count. Failures are ParseErrors whose
 * line and column are worked out from that index when thrown. The field readers at the end take a
 * Reader or, read_any aside, a built Value, and word their refusals alike.
 */
#include "protocol/json.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include "protocol/hex.hpp"
#include "protocol/utf8.hpp"

namespace varnel::json {

using protocol::append_utf8;
using protocol::utf8_sequence;

// ================================================================ Object / Value

namespace {
// Compares a member directly with a key text, so a lookup needs no temporary Member. The order is
// by bytes, and each search and insertion must use this same order.
struct KeyLess {
    bool operator()(const Member& m, std::string_view k) const noexcept { return std::string_view(m.key) < k; }
};
}  // namespace

// Goes through `set`, so the list may be unordered and a repeated key keeps its last value: b:1,
// a:2, b:3 becomes a:2, b:3.
Object::Object(std::initializer_list<Member> members) {
    items_.reserve(members.size());
    for (const auto& m : members) set(m.key, m.value);
}

// lower_bound gives the first key not less than the wanted one, which may be a larger key or the
// end, hence both tests. The pointer goes stale once members are inserted or erased.
const Value* Object::find(std::string_view key) const noexcept {
    auto it = std::lower_bound(items_.begin(), items_.end(), key, KeyLess{});
    return it != items_.end() && it->key == key ? &it->value : nullptr;
}

Value* Object::find(std::string_view key) noexcept {
    auto it = std::lower_bound(items_.begin(), items_.end(), key, KeyLess{});
    return it != items_.end() && it->key == key ? &it->value : nullptr;
}

// A missing key is inserted with a null value at its sorted place, so even a read through this
// operator can grow the object. The reference lasts until the next insertion or removal.
Value& Object::operator[](std::string_view key) {
    auto it = std::lower_bound(items_.begin(), items_.end(), key, KeyLess{});
    if (it != items_.end() && it->key == key) return it->value;
    return items_.insert(it, Member{std::string(key), Value()})->value;
}

// Replaces the value of an existing key; otherwise inserts at the position found, which keeps the
// vector sorted.
void Object::set(std::string key, Value value) {
    auto it = std::lower_bound(items_.begin(), items_.end(), std::string_view(key), KeyLess{});
    if (it != items_.end() && it->key == key) it->value = std::move(value);
    else items_.insert(it, Member{std::move(key), std::move(value)});
}

bool Object::erase(std::string_view key) {
    auto it = std::lower_bound(items_.begin(), items_.end(), key, KeyLess{});
    if (it == items_.end() || it->key != key) return false;
    items_.erase(it);
    return true;
}

Object Object::from_unsorted(std::vector<Member> members) {
    Object o;
    // Most objects arrive with sorted, unique keys (everything we write does): keep them as they are.
    bool sorted = true;
    // The comparison is strict, so equal neighbours count as unsorted and go through the merging
    // path below. An empty or one-member list passes at once.
    for (size_t k = 1; k < members.size() && sorted; ++k) sorted = members[k - 1].key < members[k].key;
    if (sorted) {
        o.items_ = std::move(members);
        return o;
    }
    // Stable sort keeps text order among equal keys, so the last one is the later one.
    std::stable_sort(members.begin(), members.end(),
                     [](const Member& a, const Member& b) { return a.key < b.key; });
    o.items_.reserve(members.size());
    for (auto& m : members) {
        // Equal keys are neighbours after the sort, so comparing with the last kept member is
        // enough: a:1, a:2 leaves one member a with the value 2.
        if (!o.items_.empty() && o.items_.back().key == m.key) o.items_.back().value = std::move(m.value);
        else o.items_.push_back(std::move(m));
    }
    return o;
}

// With both sides sorted and free of duplicates, a plain comparison ignores the order in which
// members were added.
bool Object::operator==(const Object& other) const { return items_ == other.items_; }

// Integers beyond 2^53 may be rounded; a value that is not a number gives 0, so callers that must
// tell these apart check the kind first.
double Value::as_double() const noexcept {
    switch (kind()) {
        case Kind::UInt: return static_cast<double>(as_uint());
        case Kind::Int: return static_cast<double>(as_int());
        case Kind::Float: return as_float();
        default: return 0;
    }
}

// A null value turns into an empty object on first use, which lets nested objects be built by
// assignment. On other kinds that are not objects std::get throws std::bad_variant_access.
Value& Value::operator[](std::string_view key) {
    if (is_null()) v_ = Object{};
    return std::get<Object>(v_)[key];
}

// ================================================================ writing

namespace {

// 0: copy as is; otherwise the escape letter, or 'u' for \u00XX.
constexpr auto kEscape = [] {
    std::array<char, 256> t{};
    // All control characters get the long form first; the five with a short letter are overwritten
    // after this, so the order matters.
    for (int c = 0; c < 0x20; ++c) t[c] = 'u';
    t['\b'] = 'b';
    t['\t'] = 't';
    t['\n'] = 'n';
    t['\f'] = 'f';
    t['\r'] = 'r';
    t['"'] = '"';
    t['\\'] = '\\';
    return t;
}();
}  // namespace

// Copies runs of plain bytes at once; `start` is the first byte not yet written. For a"b it
// appends a, then the escaped quote, then b after the loop. Bytes beyond ASCII have a zero entry
// and pass through unchanged.
void write_string(std::string& out, std::string_view s) {
    out.reserve(out.size() + s.size() + 2);
    out += '"';
    size_t start = 0;
    for (size_t i = 0; i < s.size(); ++i) {
        // The cast keeps bytes from 0x80 up from becoming negative indexes where char is signed.
        char e = kEscape[static_cast<uint8_t>(s[i])];
        if (!e) continue;
        out.append(s.data() + start, i - start);
        out += '\\';
        if (e == 'u') {
            out += "u00";
            out += protocol::kLowerHexDigits[static_cast<uint8_t>(s[i]) >> 4];
            out += protocol::kLowerHexDigits[static_cast<uint8_t>(s[i]) & 15];
        } else {
            out += e;
        }
        start = i + 1;
    }
    out.append(s.data() + start, s.size() - start);
    out += '"';
}

void write_uint(std::string& out, uint64_t v) {
    // The longest results, UINT64_MAX here and INT64_MIN in write_int, take 20 characters, so the
    // conversion cannot run out of room.
    char buf[24];
    auto r = std::to_chars(buf, buf + sizeof buf, v);
    out.append(buf, r.ptr);
}

void write_int(std::string& out, int64_t v) {
    char buf[24];
    auto r = std::to_chars(buf, buf + sizeof buf, v);
    out.append(buf, r.ptr);
}

void write_float(std::string& out, double d) {
    // JSON has no form for NaN or the infinities, so such a value reads back as null and not as a
    // number.
    if (!std::isfinite(d)) {
        out += "null";
        return;
    }
    // The ".0" makes the text read back as a float rather than an integer, and the sign of a
    // negative zero is kept.
    if (d == 0) {
        out += std::signbit(d) ? "-0.0" : "0.0";
        return;
    }
    // Shortest digits that read back, then laid out by our own rule.
    char buf[40];
    auto r = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::scientific);
    const char* p = buf;
    const char* end = r.ptr;
    if (*p == '-') {
        out += '-';
        ++p;
    }
    // The shortest round-trip form of a double has at most 17 significant digits. For 1234.5 the
    // buffer holds 1.2345e+03, which gives the digits 12345 and the exponent 3.
    char digits[20];
    size_t nd = 0;
    const char* q = p;
    for (; q < end && *q != 'e'; ++q)
        if (*q != '.') digits[nd++] = *q;
    int exp = 0;
    ++q;  // 'e'
    // from_chars accepts a minus sign but not a plus.
    if (*q == '+') ++q;
    std::from_chars(q, end, exp);
    double mag = std::fabs(d);
    char text[48];
    size_t n = 0;
    // Plain notation covers 0.00001 up to but not including 1e16; all else gets an exponent. The
    // sign has already been written, so the range is tested on the magnitude.
    if (mag >= 1e-5 && mag < 1e16) {
        int point = exp + 1;  // digits before the decimal point
        if (point <= 0) {
            // Zeros go between the point and the digits: 0.00123 has the digits 123 and point -2,
            // giving "0.", two zeros, then 123.
            text[n++] = '0';
            text[n++] = '.';
            for (int k = 0; k < -point; ++k) text[n++] = '0';
            for (size_t k = 0; k < nd; ++k) text[n++] = digits[k];
        } else if (static_cast<size_t>(point) >= nd) {
            // A whole number: the digits are padded with zeros up to the point and ".0" marks it
            // as a float. 1200 has the digits 12 and point 4, giving 1200.0.
            for (size_t k = 0; k < nd; ++k) text[n++] = digits[k];
            for (size_t k = nd; k < static_cast<size_t>(point); ++k) text[n++] = '0';
            text[n++] = '.';
            text[n++] = '0';
        } else {
            // The point falls among the digits: 12345 with point 4 becomes 1234.5.
            for (size_t k = 0; k < nd; ++k) {
                if (k == static_cast<size_t>(point)) text[n++] = '.';
                text[n++] = digits[k];
            }
        }
        out.append(text, n);
    } else {
        // One digit, then a fraction only if there are more digits, so 1e16 is written 1e+16 and
        // not 1.0e+16.
        text[n++] = digits[0];
        if (nd > 1) {
            text[n++] = '.';
            for (size_t k = 1; k < nd; ++k) text[n++] = digits[k];
        }
        text[n++] = 'e';
        text[n++] = exp < 0 ? '-' : '+';
        // The exponent is written from the number, without the padding to_chars used: 1e-07
        // becomes 1e-7.
        auto er = std::to_chars(text + n, text + sizeof text, exp < 0 ? -exp : exp);
        out.append(text, er.ptr - text);
    }
}

std::string float_text(double d) {
    std::string s;
    write_float(s, d);
    return s;
}

// No white space is written, and members come in key order, so equal objects give the same text
// however they were filled.
void write(std::string& out, const Value& v) {
    switch (v.kind()) {
        case Value::Kind::Null: out += "null"; break;
        case Value::Kind::Bool: out += v.as_bool() ? "true" : "false"; break;
        case Value::Kind::UInt: write_uint(out, v.as_uint()); break;
        case Value::Kind::Int: write_int(out, v.as_int()); break;
        case Value::Kind::Float: write_float(out, v.as_float()); break;
        case Value::Kind::String: write_string(out, v.as_string()); break;
        case Value::Kind::Array: {
            out += '[';
            bool first = true;
            for (const auto& e : v.as_array()) {
                if (!first) out += ',';
                first = false;
                write(out, e);
            }
            out += ']';
            break;
        }
        case Value::Kind::Object: {
            out += '{';
            bool first = true;
            for (const auto& m : v.as_object()) {
                if (!first) out += ',';
                first = false;
                write_string(out, m.key);
                out += ':';
                write(out, m.value);
            }
            out += '}';
            break;
        }
    }
}

std::string to_string(const Value& v) {
    std::string s;
    write(s, v);
    return s;
}

// ================================================================ refusal texts

namespace {
// Shown as \u{hex} in quoted texts: characters Unicode classes as not
// printable (the other and separator categories, the ASCII space aside) and
// grapheme extenders, which would otherwise fuse with the quote before them.
bool escaped_in_quote(uint32_t cp) {
    if (cp < 0x80) return cp < 0x20 || cp == 0x7F;
    switch (u_charType(static_cast<UChar32>(cp))) {
        case U_CONTROL_CHAR:
        case U_FORMAT_CHAR:
        case U_SURROGATE:
        case U_PRIVATE_USE_CHAR:
        case U_UNASSIGNED:
        case U_SPACE_SEPARATOR:
        case U_LINE_SEPARATOR:
        case U_PARAGRAPH_SEPARATOR: return true;
        default: return u_hasBinaryProperty(static_cast<UChar32>(cp), UCHAR_GRAPHEME_EXTEND);
    }
}
}  // namespace

void append_quote_debug(std::string& out, std::string_view s) {
    out += '"';
    const auto* p = reinterpret_cast<const uint8_t*>(s.data());
    size_t i = 0, n = s.size();
    // U8_NEXT moves `i` past the sequence it read, so start to `i` are the bytes of one character.
    while (i < n) {
        size_t start = i;
        int32_t cp = 0;
        // U8_NEXT gives a negative value for a malformed sequence; shown as U+FFFD.
        U8_NEXT(p, i, n, cp);
        uint32_t c = cp < 0 ? 0xFFFD : static_cast<uint32_t>(cp);
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            case 0: out += "\\0"; break;
            default:
                if (escaped_in_quote(c)) {
                    char buf[16];
                    auto r = std::to_chars(buf, buf + sizeof buf, c, 16);
                    out += "\\u{";
                    out.append(buf, r.ptr);
                    out += '}';
                } else if (cp < 0) {
                    // The malformed bytes themselves are not copied, so the quoted text is valid
                    // UTF-8 even when the input is not.
                    out += "\xEF\xBF\xBD";
                } else {
                    out.append(s.data() + start, i - start);
                }
        }
    }
    out += '"';
}

std::string quote_debug(std::string_view s) {
    std::string out;
    out.reserve(s.size() + 2);
    append_quote_debug(out, s);
    return out;
}

// Must word values as Number::found and Reader::fail_invalid_type do, so that a refusal reads the
// same from text and from a built value. Arrays and objects are named without their contents.
std::string found_text(const Value& v) {
    switch (v.kind()) {
        case Value::Kind::Null: return "null";
        case Value::Kind::Bool: return v.as_bool() ? "boolean `true`" : "boolean `false`";
        case Value::Kind::UInt: return "integer `" + std::to_string(v.as_uint()) + "`";
        case Value::Kind::Int: return "integer `" + std::to_string(v.as_int()) + "`";
        case Value::Kind::Float: return "floating point `" + float_text(v.as_float()) + "`";
        case Value::Kind::String: return "string " + quote_debug(v.as_string());
        case Value::Kind::Array: return "sequence";
        case Value::Kind::Object: return "map";
    }
    return "";
}

// These makers give no position; a Reader adds its own by passing the bare text to `error`. A map
// where a string is wanted gives "invalid type: map, expected a string".
ParseError invalid_type(const std::string& found, std::string_view expected) {
    return ParseError("invalid type: " + found + ", expected " + std::string(expected));
}
ParseError invalid_value_integer(std::string_view integer, std::string_view expected) {
    return ParseError("invalid value: integer `" + std::string(integer) + "`, expected " + std::string(expected));
}
ParseError invalid_length(size_t n, std::string_view expected) {
    return ParseError("invalid length " + std::to_string(n) + ", expected " + std::string(expected));
}
ParseError missing_field(std::string_view name) { return ParseError("missing field `" + std::string(name) + "`"); }
ParseError duplicate_field(std::string_view name) { return ParseError("duplicate field `" + std::string(name) + "`"); }

namespace detail {
// Singular for one alone: "1 element", but "0 elements" and "2 elements".
std::string length_text(size_t n) { return std::to_string(n) + (n == 1 ? " element" : " elements"); }
}  // namespace detail

// `kind` tells which of the three fields holds the number; the others carry no meaning.
Value Number::to_value() const {
    switch (kind) {
        case UInt: return Value(u);
        case Int: return Value(i);
        default: return Value(f);
    }
}

std::string Number::found() const {
    switch (kind) {
        case UInt: return "integer `" + std::to_string(u) + "`";
        case Int: return "integer `" + std::to_string(i) + "`";
        default: return "floating point `" + float_text(f) + "`";
    }
}

// ================================================================ reader

namespace {
constexpr const char* kEofValue = "EOF while parsing a value";
constexpr const char* kEofList = "EOF while parsing a list";
constexpr const char* kEofObject = "EOF while parsing an object";
constexpr const char* kEofString = "EOF while parsing a string";
constexpr const char* kExpectedValue = "expected value";
constexpr const char* kExpectedIdent = "expected ident";
constexpr const char* kInvalidNumber = "invalid number";
constexpr const char* kInvalidEscape = "invalid escape";
constexpr const char* kControlChar = "control character (\\u0000-\\u001F) found while parsing a string";
constexpr const char* kInvalidCodePoint = "invalid unicode code point";
constexpr const char* kLoneSurrogate = "lone leading surrogate in hex escape";

// Bytes that end the fast scan of a string: the quote, the reverse solidus,
// control characters and every non-ASCII byte (checked as UTF-8).
constexpr auto kStringStop = [] {
    // Must mark the same bytes as the vector tests in skip_plain, or the result would depend on
    // where a byte falls in a block of 16.
    std::array<bool, 256> t{};
    for (int c = 0; c < 0x20; ++c) t[c] = true;
    for (int c = 0x80; c < 0x100; ++c) t[c] = true;
    t['"'] = true;
    t['\\'] = true;
    return t;
}();

inline int hex_digit(uint8_t c) noexcept { return protocol::hex_digit_value(static_cast<char>(c)); }
}  // namespace

std::pair<size_t, size_t> Reader::position_of(size_t index) const noexcept {
    size_t line = 1, col = 0;
    for (size_t k = 0; k < index && k < n_; ++k) {
        if (p_[k] == '\n') {
            ++line;
            col = 0;
        } else {
            ++col;
        }
    }
    return {line, col};
}

// Points at the last consumed byte, so callers that object to a byte consume it before calling
// this.
ParseError Reader::error(std::string_view message) const {
    auto [l, c] = position_of(i_);
    return ParseError(std::string(message), l, c);
}

// For an objection to the next byte while it is still unread: one further on than `error`, held at
// the end of the text.
ParseError Reader::peek_error(std::string_view message) const {
    auto [l, c] = position_of(std::min(n_, i_ + 1));
    return ParseError(std::string(message), l, c);
}

// A position already set is kept, so the innermost place of failure survives when outer code
// catches and rethrows.
ParseError Reader::fix_position(const ParseError& e) const {
    if (e.has_position()) return e;
    return error(e.bare());
}

// White space may follow the value; any other byte is refused.
void Reader::end() {
    if (parse_whitespace() >= 0) throw peek_error("trailing characters");
}

namespace {
// One level of nesting around `body`, given back even when it throws.
template <class Body>
void nested(Reader& r, Body&& body) {
    // The depth is taken before the bracket is eaten, so a refusal points at the bracket. `body`
    // stops in front of the closing bracket, which the caller reads after the level has been given
    // back.
    r.enter();
    r.eat();
    try {
        body();
    } catch (const ParseError&) {
        r.leave();
        throw;
    }
    r.leave();
}
}  // namespace

// The level that brings the count to zero is refused: from 3, two nested levels pass and the third
// throws. The count is restored here because `nested` calls this outside its try block and would
// not give it back.
void Reader::enter() {
    if (--remaining_depth_ == 0) {
        ++remaining_depth_;
        throw peek_error("recursion limit exceeded");
    }
}

// The caller has eaten the first letter. A wrong byte is consumed before the throw, so the
// position includes it. What follows the word is not looked at: in "nullx" the x is refused by
// whatever reads next.
void Reader::parse_ident(const char* rest) {
    for (const char* q = rest; *q; ++q) {
        if (i_ >= n_) throw error(kEofValue);
        uint8_t c = p_[i_++];
        if (c != static_cast<uint8_t>(*q)) throw error(kExpectedIdent);
    }
}

// Walks the number by the JSON grammar while adding up its integer part, which settles plain
// integers without a second pass. Fractions, exponents and integers too large for 64 bits are
// converted afterwards from the same bytes.
Number Reader::parse_number() {
    size_t start = i_;
    bool neg = false;
    if (i_ < n_ && p_[i_] == '-') {
        neg = true;
        ++i_;
    }
    if (i_ >= n_) throw error(kEofValue);
    uint8_t c = p_[i_++];
    uint64_t sig = 0;
    bool overflow = false;
    // A zero may not be followed by another digit: 01 is refused, while 0, 0.5 and 0e1 go on.
    if (c == '0') {
        if (i_ < n_ && p_[i_] >= '0' && p_[i_] <= '9') throw peek_error(kInvalidNumber);
    } else if (c >= '1' && c <= '9') {
        sig = c - '0';
        while (i_ < n_ && p_[i_] >= '0' && p_[i_] <= '9') {
            uint64_t d = p_[i_] - '0';
            // Tests sig * 10 + d against the limit without computing it. For 18446744073709551615
            // the last step has 1844674407370955161 on both sides and passes; with a final 6 the
            // right side is one less and the number overflows.
            if (sig > (UINT64_MAX - d) / 10) overflow = true;
            else sig = sig * 10 + d;
            ++i_;
        }
    } else {
        throw error(kInvalidNumber);
    }
    // An integer beyond 64 bits is not an error; it is read as the nearest double.
    bool is_float = overflow;
    if (i_ < n_ && p_[i_] == '.') {
        is_float = true;
        ++i_;
        if (i_ >= n_) throw peek_error(kEofValue);
        // At least one digit must follow the point, so "1." and "1.e5" are refused.
        if (!(p_[i_] >= '0' && p_[i_] <= '9')) throw peek_error(kInvalidNumber);
        while (i_ < n_ && p_[i_] >= '0' && p_[i_] <= '9') ++i_;
    }
    if (i_ < n_ && (p_[i_] == 'e' || p_[i_] == 'E')) {
        is_float = true;
        ++i_;
        if (i_ < n_ && (p_[i_] == '+' || p_[i_] == '-')) ++i_;
        if (i_ >= n_) throw error(kEofValue);
        if (!(p_[i_] >= '0' && p_[i_] <= '9')) {
            ++i_;
            throw error(kInvalidNumber);
        }
        while (i_ < n_ && p_[i_] >= '0' && p_[i_] <= '9') ++i_;
    }
    Number num{};
    if (!is_float) {
        if (!neg) {
            num.kind = Number::UInt;
            num.u = sig;
            return num;
        }
        // The magnitude may be one above INT64_MAX, which admits INT64_MIN. The subtraction is
        // unsigned and wraps, so negating that case does not overflow. A larger magnitude falls
        // through to the double.
        if (sig != 0 && sig <= static_cast<uint64_t>(INT64_MAX) + 1) {
            num.kind = Number::Int;
            num.i = static_cast<int64_t>(0 - sig);
            return num;
        }
        // -0 becomes a float because an integer cannot hold the sign of zero.
        if (sig == 0) {
            num.kind = Number::Float;
            num.f = -0.0;
            return num;
        }
    }
    // Correctly rounded; from_chars does not take a leading '+' but does take '-'.
    num.kind = Number::Float;
    // Starts again from the first byte, minus sign included, so the digits lost by an overflowing
    // `sig` still count.
    auto res = std::from_chars(reinterpret_cast<const char*>(p_ + start), reinterpret_cast<const char*>(p_ + i_), num.f);
    if (res.ec == std::errc::result_out_of_range) {
        // Underflow reads as zero; overflow is refused.
        size_t e = start;
        while (e < i_ && p_[e] != 'e' && p_[e] != 'E') ++e;
        // from_chars reports both cases with the same code, so a minus after the e tells them
        // apart: 1e-400 gives 0.0 and 1e400 throws.
        bool tiny = e < i_ && e + 1 < i_ && p_[e + 1] == '-';
        if (!tiny) throw error("number out of range");
        num.f = neg ? -0.0 : 0.0;
    } else if (res.ec != std::errc() || !std::isfinite(num.f)) {
        throw error("number out of range");
    }
    return num;
}

uint32_t Reader::decode_hex_escape() {
    if (n_ - i_ < 4) {
        // Moves to the end so that the error is placed where the text breaks off.
        i_ = n_;
        throw error(kEofString);
    }
    uint32_t v = 0;
    for (int k = 0; k < 4; ++k) {
        int h = hex_digit(p_[i_]);
        ++i_;
        if (h < 0) throw error(kInvalidEscape);
        v = (v << 4) | static_cast<uint32_t>(h);
    }
    return v;
}

// Called with the index just behind the reverse solidus; appends the character meant as UTF-8.
// Surrogate halves are replaced or refused according to `lone_`, but broken hex digits are refused
// in either mode.
void Reader::parse_escape(std::string& out) {
    if (i_ >= n_) throw error(kEofString);
    uint8_t c = p_[i_++];
    switch (c) {
        case '"': out += '"'; break;
        case '\\': out += '\\'; break;
        case '/': out += '/'; break;
        case 'b': out += '\b'; break;
        case 'f': out += '\f'; break;
        case 'n': out += '\n'; break;
        case 'r': out += '\r'; break;
        case 't': out += '\t'; break;
        case 'u': {
            uint32_t cp = decode_hex_escape();
            if (lone_ == LoneSurrogates::Replace && cp >= 0xD800 && cp <= 0xDFFF) {
                // A high half pairs only with a low-half escape right behind it;
                // anything else there is left for the next round of the string.
                uint32_t lo = 0;
                // Six bytes are needed for the second escape. They are only looked at here; the
                // index moves once the pair is known to be good.
                bool paired = cp <= 0xDBFF && n_ - i_ >= 6 && p_[i_] == '\\' && p_[i_ + 1] == 'u';
                for (size_t k = 2; paired && k < 6; ++k) {
                    int h = hex_digit(p_[i_ + k]);
                    if (h < 0) paired = false;
                    else lo = (lo << 4) | static_cast<uint32_t>(h);
                }
                if (paired && lo >= 0xDC00 && lo <= 0xDFFF) {
                    i_ += 6;
                    // Joins ten bits from each half: D83D and DE00 give 0x10000 + 0xF400 + 0x200,
                    // which is U+1F600.
                    cp = 0x10000 + ((cp - 0xD800) << 10) + (lo - 0xDC00);
                } else {
                    cp = 0xFFFD;
                }
                append_utf8(out, cp);
                break;
            }
            // Strict reading from here on: a low half cannot come first, and a high half must be
            // followed at once by the escape of a low half.
            if (cp >= 0xDC00 && cp <= 0xDFFF) throw error(kLoneSurrogate);
            if (cp >= 0xD800 && cp <= 0xDBFF) {
                if (i_ >= n_) throw error(kEofString);
                if (p_[i_] != '\\') throw error(kLoneSurrogate);
                ++i_;
                if (i_ >= n_) throw error(kEofString);
                if (p_[i_] != 'u') {
                    ++i_;
                    throw error(kInvalidEscape);
                }
                ++i_;
                uint32_t lo = decode_hex_escape();
                // Without this range test the arithmetic below would turn a second half of the
                // wrong kind into an unrelated character.
                if (lo < 0xDC00 || lo > 0xDFFF) throw error(kLoneSurrogate);
                cp = 0x10000 + ((cp - 0xD800) << 10) + (lo - 0xDC00);
            }
            append_utf8(out, cp);
            break;
        }
        default: throw error(kInvalidEscape);
    }
}

// Advances i over bytes that need no attention in a string: not the quote,
// not the reverse solidus, not a control character, not beyond ASCII.
inline size_t skip_plain(const uint8_t* p, size_t i, size_t n) noexcept {
#if defined(__SSE2__)
    const __m128i quote = _mm_set1_epi8('"'), backslash = _mm_set1_epi8('\\'), space = _mm_set1_epi8(0x20);
    // A block is loaded only when all 16 bytes lie inside the text; the table loop takes the rest.
    while (i + 16 <= n) {
        __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
        // A signed compare below 0x20 catches control characters and every byte from 0x80.
        __m128i hit = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, quote), _mm_cmpeq_epi8(v, backslash)),
                                   _mm_cmplt_epi8(v, space));
        // Bit k stands for byte i + k, so the lowest set bit is the first byte that needs
        // attention.
        unsigned mask = static_cast<unsigned>(_mm_movemask_epi8(hit));
        if (mask) return i + static_cast<size_t>(__builtin_ctz(mask));
        i += 16;
    }
#endif
    while (i < n && !kStringStop[p[i]]) ++i;
    return i;
}

// The number of raw bytes from i to the closing quote of the string (or to
// the end): an upper bound of the unescaped length.
inline size_t raw_string_length(const uint8_t* p, size_t i, size_t n) noexcept {
    size_t k = i;
    for (;;) {
        const void* q = std::memchr(p + k, '"', n - k);
        // No closing quote: everything left is counted, and the caller finds the missing quote
        // later.
        if (!q) return n - i;
        size_t at = static_cast<const uint8_t*>(q) - p;
        // A quote is escaped when an odd number of reverse solidi stands right before it. In a\"b"
        // the quote at 2 has one and is passed over; the quote at 4 has none, so the length is 4.
        size_t slashes = 0;
        while (at - slashes > i && p[at - slashes - 1] == '\\') ++slashes;
        if (slashes % 2 == 0) return at - i;
        k = at + 1;
    }
}

// Starts behind the opening quote and ends behind the closing one. The text is appended to `out`,
// which on failure keeps what was read so far. Each round copies a plain run, then handles the
// byte that stopped it.
void Reader::parse_string_into(std::string& out) {
    bool reserved = false;
    for (;;) {
        size_t start = i_;
        i_ = skip_plain(p_, i_, n_);
        // The index falls back to 0 at the end of the text so that no byte beyond it is read. A
        // string that is plain up to its quote needs no reserve, since one append sizes it.
        if (!reserved && p_[i_ < n_ ? i_ : 0] != '"' && i_ < n_) {
            // Escapes or non-ASCII ahead: size the text once instead of growing it step by step.
            out.reserve(out.size() + raw_string_length(p_, start, n_));
            reserved = true;
        }
        out.append(reinterpret_cast<const char*>(p_ + start), i_ - start);
        if (i_ >= n_) throw error(kEofString);
        uint8_t c = p_[i_];
        if (c == '"') {
            ++i_;
            return;
        }
        if (c == '\\') {
            ++i_;
            parse_escape(out);
        } else if (c < 0x20) {
            ++i_;
            throw error(kControlChar);
        } else {
            // Checks a whole run of non-ASCII bytes, then appends it in one piece. utf8_sequence
            // gives 0 for a malformed sequence, and the error is placed at its first byte.
            size_t run = i_;
            while (run < n_ && p_[run] >= 0x80) {
                size_t len = utf8_sequence(p_ + run, n_ - run);
                if (!len) {
                    i_ = run + 1;
                    throw error(kInvalidCodePoint);
                }
                run += len;
            }
            out.append(reinterpret_cast<const char*>(p_ + i_), run - i_);
            i_ = run;
        }
    }
}

std::string Reader::parse_string() {
    std::string s;
    parse_string_into(s);
    return s;
}

// Applies the same checks as parse_string_into, so a malformed string is refused even in a part of
// the document nobody reads.
void Reader::ignore_string() {
    std::string scratch;
    for (;;) {
        i_ = skip_plain(p_, i_, n_);
        if (i_ >= n_) throw error(kEofString);
        uint8_t c = p_[i_];
        if (c == '"') {
            ++i_;
            return;
        }
        if (c == '\\') {
            ++i_;
            // The decoded text is not wanted; clearing keeps the scratch string from growing with
            // the number of escapes.
            scratch.clear();
            parse_escape(scratch);
        } else if (c < 0x20) {
            ++i_;
            throw error(kControlChar);
        } else {
            size_t len = utf8_sequence(p_ + i_, n_ - i_);
            if (!len) {
                ++i_;
                throw error(kInvalidCodePoint);
            }
            i_ += len;
        }
    }
}

// True leaves the opening quote of the key unread, so the caller must eat it; false leaves the
// closing brace for end_map. `first` starts true for each object and makes the first key the one
// without a comma before it.
bool Reader::has_next_key(bool& first) {
    int c = parse_whitespace();
    if (c < 0) throw peek_error(kEofObject);
    if (c == '}') return false;
    if (first) {
        first = false;
        if (c == '"') return true;
        throw peek_error("key must be a string");
    }
    if (c != ',') throw peek_error("expected `,` or `}`");
    eat();
    c = parse_whitespace();
    if (c == '"') return true;
    // The comma has been eaten, so a brace here means a text such as {"a":1,}.
    if (c == '}') throw peek_error("trailing comma");
    if (c < 0) throw peek_error(kEofValue);
    throw peek_error("key must be a string");
}

void Reader::parse_object_colon() {
    int c = parse_whitespace();
    if (c == ':') {
        eat();
        return;
    }
    if (c < 0) throw peek_error(kEofObject);
    throw peek_error("expected `:`");
}

// After a body that ran until has_next_key gave false, the brace is next and is simply eaten. The
// refusals matter when a body stops before that.
void Reader::end_map() {
    int c = parse_whitespace();
    if (c == '}') {
        eat();
        return;
    }
    if (c == ',') throw peek_error("trailing comma");
    if (c < 0) throw peek_error(kEofObject);
    throw peek_error("trailing characters");
}

// Works as has_next_key does, but true leaves the first byte of the element unread and does not
// judge it; that is left to the value reader.
bool Reader::has_next_element(bool& first) {
    int c = parse_whitespace();
    if (c < 0) throw peek_error(kEofList);
    if (c == ']') return false;
    if (first) {
        first = false;
        return true;
    }
    if (c != ',') throw peek_error("expected `,` or `]`");
    eat();
    c = parse_whitespace();
    if (c == ']') throw peek_error("trailing comma");
    if (c < 0) throw peek_error(kEofValue);
    return true;
}

void Reader::end_seq() {
    int c = parse_whitespace();
    if (c == ']') {
        eat();
        return;
    }
    if (c == ',') {
        // The comma is eaten to see what follows: [1,] is a trailing comma, while a further
        // element, left by a body that stopped early, is trailing characters.
        eat();
        throw peek_error(parse_whitespace() == ']' ? "trailing comma" : "trailing characters");
    }
    if (c < 0) throw peek_error(kEofList);
    throw peek_error("expected `,` or `]`");
}

// Elements and members collect on scratch stacks shared by all depths, so
// each array or object is allocated once, at its exact size, and each value
// is read in place and moved once.
void Reader::parse_array_body(Array& out) {
    // Elements from `base` up belong to this array. While reading [1,[2,3],4], slot 1 waits for
    // the inner array, whose elements use slots 2 and 3; once they are moved out, slot 2 is free
    // for the 4. The slot's reference is held during that inner reading, so the stack must grow
    // without moving its elements.
    size_t base = values_.size();
    bool first = true;
    try {
        while (has_next_element(first)) parse_value_into(values_.emplace_back());
    } catch (...) {
        // Drops this level's elements, so the levels below find the stack as they left it.
        values_.resize(base);
        throw;
    }
    out.reserve(values_.size() - base);
    for (size_t k = base; k < values_.size(); ++k) out.push_back(std::move(values_[k]));
    values_.resize(base);
}

void Reader::parse_object_body(Object& out) {
    size_t base = members_.size();
    bool first = true;
    try {
        while (has_next_key(first)) {
            // has_next_key left the opening quote unread, and parse_string_into starts behind it.
            eat();
            // The reference is held while the value is read, and nested objects push onto the same
            // stack, so this stack too must grow without moving its members.
            Member& m = members_.emplace_back();
            parse_string_into(m.key);
            parse_object_colon();
            parse_value_into(m.value);
        }
    } catch (...) {
        members_.resize(base);
        throw;
    }
    size_t n = members_.size() - base;
    // Sort positions rather than members; equal keys keep text order, so the later one wins.
    size_t obase = order_.size();
    for (size_t k = 0; k < n; ++k) order_.push_back(static_cast<uint32_t>(base + k));
    auto first_it = order_.begin() + obase;
    bool sorted = true;
    // Strict, so that a repeated key also leads to the stable sort, which brings equal keys
    // together in text order.
    for (size_t k = 1; k < n && sorted; ++k) sorted = members_[base + k - 1].key < members_[base + k].key;
    if (!sorted) {
        std::stable_sort(first_it, order_.end(),
                         [this](uint32_t x, uint32_t y) { return members_[x].key < members_[y].key; });
    }
    out.items_.reserve(n);
    // For b:1, a:2, b:3 from slot 0, the order becomes 1, 0, 2: a:2 and b:1 are moved out, then
    // the 3 replaces the value of b.
    for (size_t k = obase; k < order_.size(); ++k) {
        Member& m = members_[order_[k]];
        if (!out.items_.empty() && out.items_.back().key == m.key) out.items_.back().value = std::move(m.value);
        else out.items_.push_back(std::move(m));
    }
    order_.resize(obase);
    members_.resize(base);
}

Value Reader::parse_value() {
    Value v;
    parse_value_into(v);
    return v;
}

// The first byte decides the kind, with no going back. `out` is overwritten, and after a throw it
// may hold a partly read value.
void Reader::parse_value_into(Value& out) {
    int c = parse_whitespace();
    switch (c) {
        case -1: throw peek_error(kEofValue);
        case 'n': eat(); parse_ident("ull"); out.v_ = nullptr; return;
        case 't': eat(); parse_ident("rue"); out.v_ = true; return;
        case 'f': eat(); parse_ident("alse"); out.v_ = false; return;
        case '"':
            eat();
            // The string is created inside `out` first and read straight into it, which saves a
            // move.
            parse_string_into(out.v_.emplace<std::string>());
            return;
        case '[':
            // The array body stops before the closing bracket, so end_seq has to follow to consume
            // it.
            nested(*this, [&] { parse_array_body(out.v_.emplace<Array>()); });
            end_seq();
            return;
        case '{':
            nested(*this, [&] { parse_object_body(out.v_.emplace<Object>()); });
            end_map();
            return;
        default:
            if (c == '-' || (c >= '0' && c <= '9')) {
                Number num = parse_number();
                switch (num.kind) {
                    case Number::UInt: out.v_ = num.u; break;
                    case Number::Int: out.v_ = num.i; break;
                    default: out.v_ = num.f; break;
                }
                return;
            }
            throw peek_error(kExpectedValue);
    }
}

// Follows parse_value_into step by step without building anything. The grammar, the depth limit
// and the number range still apply, so a skipped 1e400 or unclosed array fails as it would when
// read.
void Reader::ignore_value() {
    int c = parse_whitespace();
    switch (c) {
        case -1: throw peek_error(kEofValue);
        case 'n': eat(); parse_ident("ull"); return;
        case 't': eat(); parse_ident("rue"); return;
        case 'f': eat(); parse_ident("alse"); return;
        case '"': eat(); ignore_string(); return;
        case '[':
            nested(*this, [&] {
                bool first = true;
                while (has_next_element(first)) ignore_value();
            });
            end_seq();
            return;
        case '{':
            nested(*this, [&] {
                bool first = true;
                while (has_next_key(first)) {
                    eat();
                    ignore_string();
                    parse_object_colon();
                    ignore_value();
                }
            });
            end_map();
            return;
        default:
            if (c == '-' || (c >= '0' && c <= '9')) {
                parse_number();
                return;
            }
            throw peek_error(kExpectedValue);
    }
}

// Throws on every path, which callers rely on for their control flow. The unwanted value is read
// first so that the message can quote it and the position falls behind it; if it is malformed, its
// own syntax error comes out instead.
void Reader::fail_invalid_type(std::string_view expected) {
    int c = parse_whitespace();
    std::string found;
    switch (c) {
        case 'n': eat(); parse_ident("ull"); found = "null"; break;
        case 't': eat(); parse_ident("rue"); found = "boolean `true`"; break;
        case 'f': eat(); parse_ident("alse"); found = "boolean `false`"; break;
        case '"': eat(); found = "string " + quote_debug(parse_string()); break;
        // Arrays and objects are named from their bracket, which stays unread, so the position
        // lies before it.
        case '[': found = "sequence"; break;
        case '{': found = "map"; break;
        default:
            if (c == '-' || (c >= '0' && c <= '9')) {
                found = parse_number().found();
                break;
            }
            throw peek_error(kExpectedValue);
    }
    // Only the bare text is taken over; `error` then adds the reader's position.
    throw error(invalid_type(found, expected).bare());
}

Value Reader::parse_document() {
    Value v = parse_value();
    end();
    return v;
}

// The reader lives for this one call, and the strings in the result are copies, so `text` may go
// away afterwards.
Value parse(std::string_view text, LoneSurrogates lone) {
    Reader r(text, lone);
    return r.parse_document();
}

// ================================================================ field readers

namespace {
// The end of the text is handled before fail_invalid_type, which would report it as "expected
// value".
[[noreturn]] void eof_value(Reader& r) { throw r.peek_error(kEofValue); }
}  // namespace

std::string read_string(Reader& r) {
    int c = r.parse_whitespace();
    if (c < 0) eof_value(r);
    if (c != '"') r.fail_invalid_type("a string");
    r.eat();
    return r.parse_string();
}

// A built value has no place in a text, so this and the other Value forms throw without a
// position.
std::string read_string(const Value& v) {
    if (const auto* s = v.if_string()) return *s;
    throw invalid_type(found_text(v), "a string");
}

bool read_bool(Reader& r) {
    int c = r.parse_whitespace();
    if (c < 0) eof_value(r);
    if (c == 't') {
        r.eat();
        r.parse_ident("rue");
        return true;
    }
    if (c == 'f') {
        r.eat();
        r.parse_ident("alse");
        return false;
    }
    // No return follows, because this call does not come back.
    r.fail_invalid_type("a boolean");
}

bool read_bool(const Value& v) {
    if (v.is_bool()) return v.as_bool();
    throw invalid_type(found_text(v), "a boolean");
}

double read_f64(Reader& r) {
    int c = r.parse_whitespace();
    if (c < 0) eof_value(r);
    // parse_number expects a minus or a digit, so anything else is turned into a type error first.
    if (c != '-' && !(c >= '0' && c <= '9')) r.fail_invalid_type("f64");
    Number n = r.parse_number();
    // Integers are accepted as well: 3 reads as 3.0, with rounding for those a double cannot hold
    // exactly.
    switch (n.kind) {
        case Number::UInt: return static_cast<double>(n.u);
        case Number::Int: return static_cast<double>(n.i);
        default: return n.f;
    }
}

double read_f64(const Value& v) {
    if (v.is_number()) return v.as_double();
    throw invalid_type(found_text(v), "f64");
}

// `max` bounds the value and `type` names it in messages. With 255 and "u8", 300 and -1 are
// invalid values, while 1.0 is an invalid type, even though it is whole. An integer beyond 64 bits
// also arrives as a float and is reported as one.
uint64_t read_unsigned(Reader& r, uint64_t max, std::string_view type) {
    int c = r.parse_whitespace();
    if (c < 0) eof_value(r);
    if (c != '-' && !(c >= '0' && c <= '9')) r.fail_invalid_type(type);
    Number n = r.parse_number();
    if (n.kind == Number::UInt && n.u <= max) return n.u;
    if (n.kind == Number::UInt) throw r.error(invalid_value_integer(std::to_string(n.u), type).bare());
    if (n.kind == Number::Int) throw r.error(invalid_value_integer(std::to_string(n.i), type).bare());
    throw r.error(invalid_type(n.found(), type).bare());
}

// The same order of tests as above, so a value gives the same message whether it was read from
// text or built before.
uint64_t read_unsigned(const Value& v, uint64_t max, std::string_view type) {
    if (v.is_uint() && v.as_uint() <= max) return v.as_uint();
    if (v.is_uint()) throw invalid_value_integer(std::to_string(v.as_uint()), type);
    if (v.is_int()) throw invalid_value_integer(std::to_string(v.as_int()), type);
    throw invalid_type(found_text(v), type);
}

int64_t read_i64(Reader& r) {
    int c = r.parse_whitespace();
    if (c < 0) eof_value(r);
    if (c != '-' && !(c >= '0' && c <= '9')) r.fail_invalid_type("i64");
    Number n = r.parse_number();
    if (n.kind == Number::Int) return n.i;
    // parse_number gives non-negative integers as UInt, so they are converted here if they fit:
    // 9223372036854775807 passes and 9223372036854775808 is an invalid value.
    if (n.kind == Number::UInt && n.u <= static_cast<uint64_t>(INT64_MAX)) return static_cast<int64_t>(n.u);
    if (n.kind == Number::UInt) throw r.error(invalid_value_integer(std::to_string(n.u), "i64").bare());
    throw r.error(invalid_type(n.found(), "i64").bare());
}

int64_t read_i64(const Value& v) {
    if (v.is_int()) return v.as_int();
    // The bound is tested before the cast, which would otherwise turn a large unsigned value
    // negative.
    if (v.is_uint() && v.as_uint() <= static_cast<uint64_t>(INT64_MAX)) return static_cast<int64_t>(v.as_uint());
    if (v.is_uint()) throw invalid_value_integer(std::to_string(v.as_uint()), "i64");
    throw invalid_type(found_text(v), "i64");
}

// Takes a value of whatever kind, null included, for fields whose shape is not checked at this
// point.
Value read_any(Reader& r) { return r.parse_value(); }

}  // namespace varnel::json
