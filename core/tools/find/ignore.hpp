#pragma once
// Ignore files with git's rules: .gitignore (also outside a git repository),
// .ignore, and a repository's .git/info/exclude. The user's global excludes
// file is deliberately not read: results must not depend on who runs them.
//
// Threads: any thread. A node's rules are read by one walker while it builds
// them and only read after that, so a finished node may be shared by any
// number of threads; reading the ignore files is blocking file work.
#include <string>
#include <string_view>
#include <vector>

#include "core/tools/find/glob.hpp"

namespace varnel::core::inline tools::inline find {

struct IgnoreRule {
    GlobProgram glob;
    bool negate = false;
    bool dir_only = false;
    bool basename = false;  // no "/" in the pattern: tested against the name alone
};

// The rules of one folder; folders without ignore files share their parent's node.
struct IgnoreNode {
    const IgnoreNode* parent = nullptr;
    size_t base_len = 0;  // length of "folder/" in a full path below the folder
    std::vector<IgnoreRule> dot_ignore;  // .ignore
    std::vector<IgnoreRule> gitignore;   // .gitignore
    std::vector<IgnoreRule> exclude;     // .git/info/exclude (repository roots only)
    bool repo_root = false;              // holds a .git folder
};

std::vector<IgnoreRule> parse_ignore_text(std::string_view text);

// Appends the rules of the file `name` inside the open folder `dirfd`; false
// when the file cannot be read.
bool read_ignore_file(int dirfd, const char* name, std::vector<IgnoreRule>& out);

// Whether an entry below every node of the chain is ignored: .ignore files
// first (deepest folder first), then .gitignore files, then the nearest
// repository's exclude file; inside one file the last matching line decides.
bool is_ignored(const IgnoreNode* node, std::string_view full_path, std::string_view name, bool is_dir);

}  // namespace varnel::core::tools::find
