#pragma once
// fs_search: regular-expression search of file texts, line by line, on every
// core, with results in the one walk order.
#include <atomic>
#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/tools/paths.hpp"
#include "core/tools/types.hpp"
#include "protocol/json.hpp"

namespace varnel::core::inline tools::inline find {

struct SearchParams {
    std::string pattern;
    bool literal = false;
    bool ignore_case = false;
    std::optional<std::string> glob;
    uint64_t context = 0;
    std::string mode = "content";
    std::optional<uint64_t> max;
    std::filesystem::path root;
    std::filesystem::path path;
    // When set, the walk starts from it opened beneath its root (`path` is its text).
    std::optional<ToolPath> checked;
    unsigned threads = 0;  // 0: every core
    // Once this reads true the walk and the scans stop and what was found so
    // far is answered (nobody waits for it any more).
    const std::atomic<bool>* cancelled = nullptr;
};

// Blocking. Throws varnel::Error with the call's failure text.
json::Value search_files(const SearchParams& params);

// Trailing white space removed; more than 300 characters cut to 300 and "…".
std::string clip_match_text(std::string_view line);

// The longest run of text every match must contain (for the prefilter), or
// empty. `whole` is set when the pattern is nothing but that text.
std::string required_literal(std::string_view pattern, bool ignore_case, bool* whole);

boost::asio::awaitable<json::Value> fs_search(const ToolCall& call);

}  // namespace varnel::core::tools::find
