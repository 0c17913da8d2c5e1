/*
 * Turns a glob pattern into a small state machine and runs path texts through it. A recursive
 * parser makes a node tree, and build() links it back to front into indexed states. compile() also
 * derives shortcuts: match everything, compare literal text, look at the last path component
 * alone, or reject by a fixed ending. matches() tries these before it falls back to run(), which
 * moves a set of live states over the text one character at a time. run() uses per-thread scratch
 * sets that must be zero on entry. glob_matcher() compiles Tool syntax and throws where compile()
 * returns nullopt.
 */
#include "core/tools/find/glob.hpp"

#include <algorithm>
#include <memory>
#include <string>

#include "protocol/error.hpp"
#include "protocol/utf8.hpp"

namespace varnel::core::inline tools::inline find {

// Ranges include both ends and may overlap, as the first hit ends the scan. An empty list matches
// nothing, or everything when negated. run() refuses "/" before it asks, so even a negated class
// cannot step over a path separator.
bool GlobProgram::Class::test(uint32_t c) const {
    bool in = false;
    for (auto& r : ranges) {
        if (c >= r.first && c <= r.second) {
            in = true;
            break;
        }
    }
    return in != negated;
}

namespace {

// For Char, arg is the code point; for ClassRef it is an index into the program's classes. kids
// holds the items of a Seq or the branches of an Alt.
struct Node {
    enum Kind : uint8_t { Seq, Alt, Char, Any, Star, AllStar, DirStar, ClassRef } kind;
    uint32_t arg = 0;
    std::vector<Node> kids;
};

// Braces are parsed, built and freed by recursion, so their nesting is bounded
// to keep the stack small whatever the pattern; no real pattern nests this deep.
constexpr int kMaxBraceDepth = 32;

// The methods share the cursor i. Once one of them returns false, i and brace_depth stay wherever
// parsing stopped, so the parser cannot be used again. classes refers to the vector of the program
// being built.
struct Parser {
    std::string_view p;
    GlobSyntax syntax;
    std::vector<GlobProgram::Class>& classes;
    std::string error;
    size_t i = 0;
    int brace_depth = 0;

    bool at_component_start(size_t star_pos) const { return star_pos == 0 || p[star_pos - 1] == '/'; }

    // Works on its own index j and moves i only on success.
    bool parse_class(Node& out) {
        // p[i] == '['
        size_t j = i + 1;
        GlobProgram::Class cls;
        if (j < p.size() && (p[j] == '!' || p[j] == '^')) {
            cls.negated = true;
            ++j;
        }
        // A "]" directly after "[" or "[!" is a member, so "[]a]" holds "]" and "a". Without this
        // flag the class would end there, empty.
        bool first = true;
        while (true) {
            if (j >= p.size()) {
                error = "unclosed character class; missing ']'";
                return false;
            }
            if (p[j] == ']' && !first) {
                ++j;
                break;
            }
            first = false;
            // If no ":]" follows, the "[" falls through and is read as an ordinary member.
            if (p[j] == '[' && j + 1 < p.size() && p[j + 1] == ':') {
                size_t e = p.find(":]", j + 2);
                if (e != std::string_view::npos) {
                    std::string_view name = p.substr(j + 2, e - j - 2);
                    if (!add_posix(cls, name)) {
                        error = "unknown character class [:" + std::string(name) + ":]";
                        return false;
                    }
                    j = e + 2;
                    continue;
                }
            }
            uint32_t lo;
            if (!read_class_char(j, lo)) return false;
            uint32_t hi = lo;
            // A "-" makes a range unless "]" comes next: "[a-z]" stores one range, "[a-]" stores
            // "a" and then "-" on the next turn. A single member is stored as a range from itself
            // to itself.
            if (j + 1 < p.size() && p[j] == '-' && p[j + 1] != ']') {
                ++j;
                if (!read_class_char(j, hi)) return false;
                if (hi < lo) {
                    error = "invalid range in character class";
                    return false;
                }
            }
            cls.ranges.emplace_back(lo, hi);
        }
        i = j;
        out.kind = Node::ClassRef;
        out.arg = static_cast<uint32_t>(classes.size());
        classes.push_back(std::move(cls));
        return true;
    }

    // Reads one member and moves j past it. In Git syntax the backslash is stepped over here, so
    // in "[\]]" the caller sees the backslash rather than the "]" and does not close the class
    // early.
    bool read_class_char(size_t& j, uint32_t& c) {
        if (j >= p.size()) {
            error = "unclosed character class; missing ']'";
            return false;
        }
        if (syntax == GlobSyntax::Git && p[j] == '\\' && j + 1 < p.size()) ++j;
        c = protocol::decode_utf8(p, j);
        return true;
    }

    // The sets are ASCII only; punct, for example, is the four gaps around digits and letters.
    // False means that the name is unknown and nothing was added.
    static bool add_posix(GlobProgram::Class& c, std::string_view n) {
        auto r = [&](uint32_t a, uint32_t b) { c.ranges.emplace_back(a, b); };
        if (n == "alnum") r('0', '9'), r('A', 'Z'), r('a', 'z');
        else if (n == "alpha") r('A', 'Z'), r('a', 'z');
        else if (n == "blank") r(' ', ' '), r('\t', '\t');
        else if (n == "cntrl") r(0, 31), r(127, 127);
        else if (n == "digit") r('0', '9');
        else if (n == "graph") r(33, 126);
        else if (n == "lower") r('a', 'z');
        else if (n == "print") r(32, 126);
        else if (n == "punct") r(33, 47), r(58, 64), r(91, 96), r(123, 126);
        else if (n == "space") r(9, 13), r(' ', ' ');
        else if (n == "upper") r('A', 'Z');
        else if (n == "xdigit") r('0', '9'), r('A', 'F'), r('a', 'f');
        else return false;
        return true;
    }

    // One sequence, up to the end, or to "," / "}" inside braces.
    bool parse_seq(Node& seq) {
        seq.kind = Node::Seq;
        while (i < p.size()) {
            char c = p[i];
            // The delimiter is left in place for the Alt loop below, which needs it to tell
            // whether another branch follows. Outside braces both characters are plain text.
            if (brace_depth > 0 && (c == ',' || c == '}')) return true;
            Node n;
            if (c == '*') {
                size_t s = i;
                while (i < p.size() && p[i] == '*') ++i;
                // Three or more stars count like two.
                bool whole = (i - s >= 2) && at_component_start(s);
                if (whole && i < p.size() && p[i] == '/') {
                    ++i;
                    n.kind = Node::DirStar;
                } else if (whole && (i == p.size() || (brace_depth > 0 && (p[i] == ',' || p[i] == '}')))) {
                    n.kind = Node::AllStar;
                } else {
                    n.kind = Node::Star;
                }
            } else if (c == '?') {
                ++i;
                n.kind = Node::Any;
            } else if (c == '[') {
                if (!parse_class(n)) {
                    if (syntax == GlobSyntax::Git) error = "unclosed";
                    return false;
                }
            } else if (c == '{' && syntax == GlobSyntax::Tool) {
                ++i;
                if (++brace_depth > kMaxBraceDepth) {
                    error = "alternate groups nested more than " + std::to_string(kMaxBraceDepth) + " deep";
                    return false;
                }
                n.kind = Node::Alt;
                while (true) {
                    // One turn reads one branch and its delimiter. "{a,}" yields a second, empty
                    // Seq, which matches the empty text.
                    Node alt;
                    if (!parse_seq(alt)) return false;
                    n.kids.push_back(std::move(alt));
                    if (i >= p.size()) {
                        error = "unclosed alternate group; missing '}'";
                        return false;
                    }
                    if (p[i++] == '}') break;
                }
                --brace_depth;
            } else if (c == '\\' && syntax == GlobSyntax::Git) {
                ++i;
                if (i >= p.size()) {
                    n.kind = Node::Char;  // a lone trailing backslash matches itself
                    n.arg = '\\';
                } else {
                    n.kind = Node::Char;
                    n.arg = protocol::decode_utf8(p, i);
                }
            } else {
                n.kind = Node::Char;
                n.arg = protocol::decode_utf8(p, i);
            }
            seq.kids.push_back(std::move(n));
        }
        return true;
    }
};

using State = GlobProgram::State;

uint32_t add_state(std::vector<State>& st, State s) {
    st.push_back(s);
    return static_cast<uint32_t>(st.size() - 1);
}

// Returns the entry state of n, with all ways out of n leading to next. Building from the end
// means that a link's target already has an index; the loops below are the exception and are
// patched afterwards. States are named by index because the vector moves them when it grows.
uint32_t build(std::vector<State>& st, const Node& n, uint32_t next) {
    switch (n.kind) {
    case Node::Seq:
        for (auto it = n.kids.rbegin(); it != n.kids.rend(); ++it) next = build(st, *it, next);
        return next;
    case Node::Alt: {
        if (n.kids.empty()) return next;
        uint32_t head = build(st, n.kids.back(), next);
        // Chains the branches from the last to the first: {a,b,c} becomes Split(a, Split(b, c)),
        // and all three lead on to the same next.
        for (size_t k = n.kids.size() - 1; k-- > 0;) {
            uint32_t a = build(st, n.kids[k], next);
            head = add_state(st, {State::Split, 0, a, head});
        }
        return head;
    }
    case Node::Char: return add_state(st, {State::Char, n.arg, next, 0});
    case Node::Any: return add_state(st, {State::AnyNoSlash, 0, next, 0});
    case Node::ClassRef: return add_state(st, {State::ClassTest, n.arg, next, 0});
    case Node::Star:
    case Node::AllStar: {
        // The split and the consuming state point at each other, so the split is stored with a
        // blank out and patched below. Its out2 goes straight to next, which lets the star match
        // nothing.
        uint32_t split = add_state(st, {State::Split, 0, 0, next});
        uint32_t any = add_state(st, {n.kind == Node::Star ? State::AnyNoSlash : State::AnyAll, 0, split, 0});
        st[split].out = any;
        return split;
    }
    case Node::DirStar: {
        // (.*/)? : nothing, or any text that ends with "/".
        uint32_t slash = add_state(st, {State::Char, '/', next, 0});
        uint32_t loop = add_state(st, {State::Split, 0, 0, slash});
        uint32_t any = add_state(st, {State::AnyAll, 0, loop, 0});
        st[loop].out = any;
        return add_state(st, {State::Split, 0, loop, next});
    }
    }
    return next;
}

// Tells whether a match of n could contain "/". Any, Star and classes cannot, because run()
// refuses "/" for them; an Alt answers through its kids.
bool has_slash(const Node& n) {
    if (n.kind == Node::Char && n.arg == '/') return true;
    if (n.kind == Node::DirStar || n.kind == Node::AllStar) return true;
    for (auto& k : n.kids)
        if (has_slash(k)) return true;
    return false;
}


}  // namespace

std::optional<GlobProgram> GlobProgram::compile(std::string_view pattern, GlobSyntax syntax, std::string* error) {
    GlobProgram g;
    Parser ps{pattern, syntax, g.classes_, {}};
    Node root;
    if (!ps.parse_seq(root)) {
        if (error) *error = ps.error;
        return std::nullopt;
    }
    // k is a reference, so the erase below also changes what build() sees; shortcuts and states
    // describe the same trimmed pattern. An empty pattern ends up as an exact match of the empty
    // text.
    auto& k = root.kids;
    // Only "**" forms: every text matches.
    if (!k.empty() && std::all_of(k.begin(), k.end(), [](const Node& n) {
            return n.kind == Node::DirStar || n.kind == Node::AllStar;
        })) {
        g.all_ = true;
    }
    // "**/" followed by a pattern that cannot match "/": only the last component matters.
    if (!k.empty() && k.front().kind == Node::DirStar && k.size() > 1) {
        bool slashless = std::none_of(k.begin() + 1, k.end(), has_slash);
        if (slashless) {
            g.basename_ = true;
            k.erase(k.begin());
        }
    }
    if (std::all_of(k.begin(), k.end(), [](const Node& n) { return n.kind == Node::Char; })) {
        g.is_exact_ = true;
        for (auto& n : k) protocol::append_utf8(g.exact_, n.arg);
    }
    // Collects the literal tail from the back, so "*.cpp" gives ".cpp". The scan stops at the
    // first item that is not a Char.
    for (size_t j = k.size(); j-- > 0 && k[j].kind == Node::Char;) {
        std::string c;
        protocol::append_utf8(c, k[j].arg);
        g.suffix_.insert(0, c);
    }
    // The match state is added first, as build() needs its index for the end of the pattern.
    g.match_state_ = add_state(g.states_, {State::Match, 0, 0, 0});
    g.start_ = build(g.states_, root, g.match_state_);
    return g;
}

bool GlobProgram::matches(std::string_view text) const {
    if (all_) return true;
    if (basename_) {
        size_t slash = text.rfind('/');
        if (slash != std::string_view::npos) text.remove_prefix(slash + 1);
    }
    if (is_exact_) return text == exact_;
    if (text.size() < suffix_.size() || text.substr(text.size() - suffix_.size()) != suffix_) return false;
    return run(text);
}

namespace {
struct Scratch {
    std::vector<uint64_t> set_a, set_b;
    std::vector<uint32_t> list_a, list_b, stack;
};
}  // namespace

bool GlobProgram::run(std::string_view text) const {
    thread_local Scratch sc;
    size_t words = (states_.size() + 63) / 64;
    // Both sets grow together and do not shrink, so programs of different sizes can share them on
    // one thread.
    if (sc.set_a.size() < words) sc.set_a.assign(words, 0), sc.set_b.assign(words, 0);
    auto* cur_set = &sc.set_a;
    auto* next_set = &sc.set_b;
    auto* cur = &sc.list_a;
    auto* next = &sc.list_b;
    cur->clear();
    next->clear();
    // Adds s0 and the states reachable from it through Splits, which read no character. The bit
    // test lets a state enter the list once however many paths lead to it; this bounds the work
    // per character by the program's size.
    auto add = [&](std::vector<uint64_t>& set, std::vector<uint32_t>& list, uint32_t s0) {
        sc.stack.clear();
        sc.stack.push_back(s0);
        while (!sc.stack.empty()) {
            uint32_t s = sc.stack.back();
            sc.stack.pop_back();
            uint64_t bit = uint64_t{1} << (s & 63);
            if (set[s >> 6] & bit) continue;
            set[s >> 6] |= bit;
            list.push_back(s);
            const State& st = states_[s];
            if (st.kind == State::Split) {
                sc.stack.push_back(st.out2);
                sc.stack.push_back(st.out);
            }
        }
    };
    auto clear = [&](std::vector<uint64_t>& set, std::vector<uint32_t>& list) {
        // Clearing whole words is enough, because the bits set belong to listed states, and it
        // costs only as much as there are live states.
        for (uint32_t s : list) set[s >> 6] = 0;
        list.clear();
    };
    add(*cur_set, *cur, start_);
    size_t i = 0;
    bool ok = true;
    while (i < text.size()) {
        uint32_t c = protocol::decode_utf8(text, i);
        for (uint32_t s : *cur) {
            const State& st = states_[s];
            bool pass = false;
            // Split and Match read nothing and so drop out here. A Match reached before the end
            // therefore does not accept a longer text.
            switch (st.kind) {
            case State::Char: pass = st.arg == c; break;
            case State::AnyNoSlash: pass = c != '/'; break;
            case State::AnyAll: pass = true; break;
            case State::ClassTest: pass = c != '/' && classes_[st.arg].test(c); break;
            default: break;
            }
            if (pass) add(*next_set, *next, st.out);
        }
        clear(*cur_set, *cur);
        std::swap(cur_set, next_set);
        std::swap(cur, next);
        if (cur->empty()) {
            ok = false;
            break;
        }
    }
    // The match state counts only if it is live after the last character, which makes this a
    // whole-text match.
    bool matched = ok && ((*cur_set)[match_state_ >> 6] >> (match_state_ & 63) & 1);
    // Leaves the scratch zeroed for the next call on this thread; the other set was already
    // cleared at the end of the last step.
    clear(*cur_set, *cur);
    return matched;
}

std::string prepare_glob(std::string_view pattern) {
    std::string_view p = protocol::trim_unicode_space(pattern);
    while (p.substr(0, 2) == "./") p.remove_prefix(2);
    std::string out;
    if (p.find('/') == std::string_view::npos) out = "**/";
    out += p;
    return out;
}

GlobProgram glob_matcher(std::string_view pattern) {
    std::string prepared = prepare_glob(pattern);
    // The slashes are replaced in a copy so that the error message can quote the pattern with its
    // backslashes.
    std::string compiled = prepared;
    std::replace(compiled.begin(), compiled.end(), '\\', '/');
    std::string error;
    auto g = GlobProgram::compile(compiled, GlobSyntax::Tool, &error);
    if (!g) throw Error("bad glob " + prepared + ": " + error);
    return std::move(*g);
}

}  // namespace varnel::core::tools::find
