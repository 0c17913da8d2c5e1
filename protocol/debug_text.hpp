#pragma once
// Debug texts: one line that shows a message or record with every field, as
// the login quotes an unexpected server message. Records are written from
// their Describe<R> table: `Name { field: value, ... }`.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "protocol/json.hpp"

namespace varnel::protocol::debug {

// A text in double quotes; \" \\ \t \r \n \0, and non-printable characters
// and grapheme extenders as \u{hex}.
void write_text(std::string& out, std::string_view s);
// Shortest round-trip digits: plain from 0.0001 up to 10^16 (and zero) with
// at least one digit after the point, otherwise 1e16, 1.5e-7 (no plus sign).
void write_float(std::string& out, double d);
std::string float_text(double d);
// Null, Bool(true), Number(1), String("x"), Array [..], Object {"k": ..}.
void write_value(std::string& out, const json::Value& v);

template <class T> void write(std::string& out, const T& v);

// The name a record shows: the last word of its `expecting` text.
constexpr std::string_view record_name(std::string_view expecting) {
    size_t p = expecting.rfind("::");
    if (p != std::string_view::npos) return expecting.substr(p + 2);
    p = expecting.rfind(' ');
    return p == std::string_view::npos ? expecting : expecting.substr(p + 1);
}

template <class R>
void write_record(std::string& out, const R& rec) {
    out += record_name(json::Describe<R>::expecting);
    out += " {";
    bool first = true;
    json::detail::for_each_field<R>([&](const auto& fd) {
        out += first ? " " : ", ";
        first = false;
        out += fd.name;
        out += ": ";
        debug::write(out, rec.*(fd.member));
    });
    out += first ? "}" : " }";
}

template <class T> struct is_vector : std::false_type {};
template <class T> struct is_vector<std::vector<T>> : std::true_type {};

template <class T>
void write(std::string& out, const T& v) {
    if constexpr (std::is_same_v<T, std::string>) {
        write_text(out, v);
    } else if constexpr (std::is_same_v<T, bool>) {
        out += v ? "true" : "false";
    } else if constexpr (std::is_floating_point_v<T>) {
        write_float(out, v);
    } else if constexpr (std::is_integral_v<T>) {
        out += std::to_string(v);
    } else if constexpr (std::is_same_v<T, json::Value>) {
        write_value(out, v);
    } else if constexpr (json::is_optional<T>::value) {
        if (!v) {
            out += "None";
        } else {
            out += "Some(";
            debug::write(out, *v);
            out += ')';
        }
    } else if constexpr (is_vector<T>::value) {
        out += '[';
        for (size_t i = 0; i < v.size(); ++i) {
            if (i) out += ", ";
            debug::write(out, v[i]);
        }
        out += ']';
    } else {
        static_assert(json::is_record<T>::value, "no debug text for this type");
        write_record(out, v);
    }
}

template <class T>
std::string text(const T& v) {
    std::string s;
    debug::write(s, v);
    return s;
}

}  // namespace varnel::protocol::debug
