#pragma once
// Glob patterns over "/"-separated path texts, compiled to a small NFA that is
// simulated with bit sets: linear in the path length whatever the pattern, so
// an outside pattern cannot make matching blow up.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>


namespace varnel::core::inline tools::inline find {

enum class GlobSyntax : uint8_t {
    Tool,  // "\" stands for "/", braces {a,b} alternate, an unclosed "[" is an error
    Git,   // "\" escapes the next character, no braces, an unclosed "[" never matches
};

class GlobProgram {
public:
    // nullopt and `error` set when the pattern does not compile.
    static std::optional<GlobProgram> compile(std::string_view pattern, GlobSyntax syntax,
                                              std::string* error);

    // Whole-text match. Thread-safe: scratch space is per thread.
    bool matches(std::string_view text) const;

    // True when the pattern matches every text (for example "**" or "**/").
    bool matches_everything() const { return all_; }

    struct State;
    struct Class;

private:
    bool run(std::string_view text) const;

    std::vector<State> states_;
    std::vector<Class> classes_;
    uint32_t start_ = 0;
    uint32_t match_state_ = 0;
    std::string suffix_;      // every match ends with these bytes
    std::string exact_;       // the pattern is this literal text
    bool is_exact_ = false;
    bool all_ = false;
    bool basename_ = false;   // "**/" + a pattern without "/": match the last component only
};

struct GlobProgram::Class {
    bool negated = false;
    std::vector<std::pair<uint32_t, uint32_t>> ranges;
    bool test(uint32_t c) const;
};

struct GlobProgram::State {
    enum Kind : uint8_t { Char, AnyNoSlash, AnyAll, ClassTest, Split, Match } kind;
    uint32_t arg = 0;  // the character or the class index
    uint32_t out = 0;
    uint32_t out2 = 0;  // Split only
};

// The pattern compiler of fs_glob and of fs_search's glob filter: white space
// trimmed, leading "./" removed, "**/" put in front of a pattern without "/".
// Fails with "bad glob {}: {}".
GlobProgram glob_matcher(std::string_view pattern);

// The preparation alone (exposed for messages and tests).
std::string prepare_glob(std::string_view pattern);

}  // namespace varnel::core::tools::find
