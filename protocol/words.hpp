#pragma once
// The pieces of a line between runs of Unicode white space, written once for
// every layer (HTTP answer lines, process argument lines).
//
// Threads: any thread; a pure function. The pieces view the caller's text.
#include <string_view>
#include <vector>

#include "protocol/utf8.hpp"

namespace varnel::protocol {

inline std::vector<std::string_view> split_unicode_space(std::string_view s) {
    std::vector<std::string_view> pieces;
    size_t i = 0, start = std::string_view::npos;
    while (i < s.size()) {
        size_t at = i;
        bool space = is_unicode_space(decode_utf8(s, i));
        if (space && start != std::string_view::npos) {
            pieces.push_back(s.substr(start, at - start));
            start = std::string_view::npos;
        } else if (!space && start == std::string_view::npos) {
            start = at;
        }
    }
    if (start != std::string_view::npos) pieces.push_back(s.substr(start));
    return pieces;
}

}  // namespace varnel::protocol
