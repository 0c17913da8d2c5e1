/*
 * Appends debug renderings of texts, floating-point numbers and JSON values to a string the caller
 * owns. write_value recurses through arrays and objects and quotes texts and keys through
 * write_text. Numbers inside a JSON value go through the JSON writer, not write_float, so the two
 * can lay out the same number differently.
 */
#include "protocol/debug_text.hpp"

#include <charconv>
#include <cmath>

namespace varnel::protocol::debug {

void write_text(std::string& out, std::string_view s) { json::append_quote_debug(out, s); }

void write_float(std::string& out, double d) {
    if (std::isnan(d)) {
        out += "NaN";
        return;
    }
    if (std::isinf(d)) {
        out += d < 0 ? "-inf" : "inf";
        return;
    }
    if (d == 0) {
        // -0.0 == 0 holds, so only signbit can tell the two zeros apart.
        out += std::signbit(d) ? "-0.0" : "0.0";
        return;
    }
    // Shortest digits that read back, laid out by the debug rule.
    char buf[40];
    // Without a precision, to_chars yields the shortest digits that read back to the same double,
    // well within 40 characters.
    auto r = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::scientific);
    std::string_view sci(buf, r.ptr - buf);
    size_t epos = sci.find('e');
    std::string_view mant = sci.substr(0, epos);
    int exp = 0;
    // from_chars rejects a leading '+', so it is skipped; a '-' is left for it to read.
    std::from_chars(sci.data() + epos + 1 + (sci[epos + 1] == '+'), sci.data() + sci.size(), exp);
    if (mant.front() == '-') {
        out += '-';
        mant.remove_prefix(1);
    }
    std::string digits;
    for (char c : mant)
        if (c != '.') digits += c;
    double mag = std::fabs(d);
    // Plain notation from 1e-4 up to but excluding 1e16; 0.00001 becomes 1e-5.
    if (mag >= 1e-4 && mag < 1e16) {
        int point = exp + 1;  // digits before the decimal point
        if (point <= 0) {
            out += "0.";
            // 0.0012 has digits 12 and exp -3, so point is -2 and two zeros go in: 0.0012.
            out.append(static_cast<size_t>(-point), '0');
            out += digits;
        } else if (static_cast<size_t>(point) >= digits.size()) {
            out += digits;
            // 1500 has digits 15 and point 4: two zeros are added, then ".0", giving 1500.0.
            out.append(point - digits.size(), '0');
            out += ".0";
        } else {
            // 1234.5 has digits 12345 and point 4, split into 1234 and 5.
            out.append(digits, 0, point);
            out += '.';
            out.append(digits, point);
        }
    } else {
        out += digits[0];
        if (digits.size() > 1) {
            out += '.';
            out.append(digits, 1);
        }
        out += 'e';
        // to_string adds no plus sign or padding: 1.5e20, not 1.5e+20.
        out += std::to_string(exp);
    }
}

std::string float_text(double d) {
    std::string s;
    write_float(s, d);
    return s;
}

void write_value(std::string& out, const json::Value& v) {
    using K = json::Value::Kind;
    switch (v.kind()) {
        case K::Null: out += "Null"; break;
        case K::Bool: out += v.as_bool() ? "Bool(true)" : "Bool(false)"; break;
        case K::UInt:
        case K::Int:
        case K::Float:
            // Numbers inside a value show as the JSON writer writes them.
            out += "Number(";
            json::write(out, v);
            out += ')';
            break;
        case K::String:
            out += "String(";
            write_text(out, v.as_string());
            out += ')';
            break;
        case K::Array: {
            out += "Array [";
            bool first = true;
            for (const auto& e : v.as_array()) {
                if (!first) out += ", ";
                first = false;
                write_value(out, e);
            }
            out += ']';
            break;
        }
        case K::Object: {
            out += "Object {";
            bool first = true;
            for (const auto& m : v.as_object()) {
                if (!first) out += ", ";
                first = false;
                write_text(out, m.key);
                out += ": ";
                write_value(out, m.value);
            }
            out += '}';
            break;
        }
    }
}

}  // namespace varnel::protocol::debug
