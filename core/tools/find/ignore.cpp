/*
 * Reads ignore files into ordered rule lists and decides by them whether a path is ignored.
 * parse_ignore_text() turns lines into Git-syntax globs with flags, read_ignore_file() feeds it
 * from disk, and is_ignored() walks the folder nodes from the entry upwards. Rules must keep their
 * file order, since decide() scans from the back and takes the first hit.
 */
#include "core/tools/find/ignore.hpp"

#include <sys/stat.h>

#include <algorithm>

#include "core/platform/files.hpp"
#include "core/platform/os_error.hpp"

namespace varnel::core::inline tools::inline find {

std::vector<IgnoreRule> parse_ignore_text(std::string_view text) {
    std::vector<IgnoreRule> rules;
    size_t pos = 0;
    while (pos < text.size()) {
        size_t nl = text.find('\n', pos);
        if (nl == std::string_view::npos) nl = text.size();
        std::string_view line = text.substr(pos, nl - pos);
        pos = nl + 1;
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (line.empty() || line[0] == '#') continue;
        // Trailing spaces go unless escaped with a backslash.
        while (!line.empty() && line.back() == ' ') {
            size_t bs = 0;
            for (size_t k = line.size() - 1; k-- > 0 && line[k] == '\\';) ++bs;
            // An odd count escapes the space; two backslashes escape each other, and the space
            // goes.
            if (bs % 2 == 1) break;
            line.remove_suffix(1);
        }
        IgnoreRule r;
        // The order of these steps matters: the trailing "/" goes before the search for a slash,
        // so "!build/" is a negated folder rule tested by name, while "/build" is tied to its
        // folder.
        if (!line.empty() && line[0] == '!') {
            r.negate = true;
            line.remove_prefix(1);
        }
        if (!line.empty() && line.back() == '/') {
            r.dir_only = true;
            line.remove_suffix(1);
        }
        if (line.empty()) continue;
        if (line.find('/') == std::string_view::npos) {
            r.basename = true;
        } else if (line[0] == '/') {
            line.remove_prefix(1);
        }
        auto g = GlobProgram::compile(line, GlobSyntax::Git, nullptr);
        if (!g) continue;  // git never matches a broken pattern
        r.glob = std::move(*g);
        rules.push_back(std::move(r));
    }
    return rules;
}

// On false, out is unchanged.
bool read_ignore_file(int dirfd, const char* name, std::vector<IgnoreRule>& out) {
    // An ignore file larger than this is not a list of patterns anyone wrote.
    constexpr uint64_t kMax = 16 << 20;
    std::string text;
    try {
        Fd file = open_for_reading_at(dirfd, name);
        struct stat st;
        if (fstat(file.get(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
        text = read_at(file.get(), 0, static_cast<size_t>(std::min(static_cast<uint64_t>(st.st_size), kMax)));
    } catch (const OsError&) {
        return false;
    }
    auto rules = parse_ignore_text(text);
    for (auto& r : rules) out.push_back(std::move(r));
    return true;
}

namespace {
// 1 ignored, -1 re-included by a negation, 0 no line matched.
int decide(const std::vector<IgnoreRule>& rules, std::string_view rel, std::string_view name, bool is_dir) {
    for (size_t k = rules.size(); k-- > 0;) {
        const IgnoreRule& r = rules[k];
        if (r.dir_only && !is_dir) continue;
        if (r.glob.matches(r.basename ? name : rel)) return r.negate ? -1 : 1;
    }
    return 0;
}
}  // namespace

bool is_ignored(const IgnoreNode* node, std::string_view full, std::string_view name, bool is_dir) {
    for (const IgnoreNode* n = node; n; n = n->parent) {
        if (n->dot_ignore.empty()) continue;
        // With a base_len of 4 for "src/", "src/a/b.o" is tested as "a/b.o". A verdict of either
        // sign ends the search, so a "!" line in .ignore overrides any .gitignore.
        if (int d = decide(n->dot_ignore, full.substr(std::min(n->base_len, full.size())), name, is_dir)) return d > 0;
    }
    for (const IgnoreNode* n = node; n; n = n->parent) {
        if (n->gitignore.empty()) continue;
        if (int d = decide(n->gitignore, full.substr(std::min(n->base_len, full.size())), name, is_dir)) return d > 0;
    }
    for (const IgnoreNode* n = node; n; n = n->parent) {
        if (!n->repo_root) continue;
        // Returns at the nearest root even when no line matched, so an outer repository's excludes
        // are not consulted.
        return decide(n->exclude, full.substr(std::min(n->base_len, full.size())), name, is_dir) > 0;
    }
    return false;
}

}  // namespace varnel::core::tools::find
