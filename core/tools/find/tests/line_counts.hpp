#pragma once
// What a count-mode search must answer for files f0.txt, f1.txt, … holding
// `texts`: RE2's verdict on each line, the CR before a line feed not part of it.
#include <re2/re2.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace varnel::test {

inline std::map<std::string, uint64_t> re2_line_counts(const std::vector<std::string>& texts, const RE2& re) {
    std::map<std::string, uint64_t> want;
    for (size_t f = 0; f < texts.size(); ++f) {
        uint64_t n = 0;
        std::string_view t = texts[f];
        for (size_t i = 0; i < t.size();) {
            size_t e = std::min(t.find('\n', i), t.size());
            std::string_view line = t.substr(i, e - i);
            if (!line.empty() && line.back() == '\r' && e < t.size()) line.remove_suffix(1);
            n += RE2::PartialMatch(line, re);
            i = e + 1;
        }
        if (n) want["f" + std::to_string(f) + ".txt"] = n;
    }
    return want;
}

}  // namespace varnel::test
