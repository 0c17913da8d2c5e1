#include "core/tools/paths.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <vector>

#include "protocol/error.hpp"

namespace varnel::core {
namespace {

struct Parts {
    bool absolute = false;
    std::vector<std::string_view> comps;
};

// Components as written: empty ones (doubled or trailing "/") and "." give
// nothing; ".." is kept, since the root is used as received.
Parts split_as_is(std::string_view p) {
    Parts out;
    out.absolute = !p.empty() && p.front() == '/';
    size_t i = 0;
    while (i <= p.size()) {
        size_t j = p.find('/', i);
        if (j == std::string_view::npos) j = p.size();
        std::string_view c = p.substr(i, j - i);
        if (!c.empty() && c != ".") out.comps.push_back(c);
        i = j + 1;
    }
    return out;
}

Parts normalise(std::string_view joined) {
    Parts raw = split_as_is(joined);
    Parts out;
    out.absolute = raw.absolute;
    for (auto c : raw.comps) {
        if (c == "..") {
            if (!out.comps.empty()) out.comps.pop_back();
        } else {
            out.comps.push_back(c);
        }
    }
    return out;
}

std::string text_of(const Parts& p, size_t n) {
    std::string s;
    if (p.absolute) s = "/";
    for (size_t i = 0; i < n; ++i) {
        if (i > 0) s += '/';
        s.append(p.comps[i]);
    }
    if (s.empty()) s = ".";
    return s;
}

// Component by component, so /w/projx is not inside /w/proj.
bool inside(const Parts& path, size_t n, const Parts& root) {
    if (path.absolute != root.absolute || n < root.comps.size()) return false;
    for (size_t i = 0; i < root.comps.size(); ++i)
        if (path.comps[i] != root.comps[i]) return false;
    return true;
}

std::optional<std::string> canonical(const std::string& p, int& err) {
    std::unique_ptr<char, decltype(&std::free)> r(::realpath(p.c_str(), nullptr), &std::free);
    if (!r) {
        err = errno;
        return std::nullopt;
    }
    return std::string(r.get());
}

// The escape the link test finds, if any. Existence is asked with lstat: a
// dangling link counts as existing, cannot be resolved, and so cannot lead a
// new file outside the root.
std::optional<std::string> link_escape(const std::string& root_text, const Parts& root, const Parts& path,
                                       std::string_view agent_text) {
    size_t n = path.comps.size();
    for (;;) {
        if (!inside(path, n, root)) return std::nullopt;
        std::string candidate = text_of(path, n);
        struct stat st;
        if (::lstat(candidate.c_str(), &st) == 0) {
            int err = 0;
            auto canon = canonical(candidate, err);
            if (!canon) return "cannot resolve " + candidate + ": " + std::strerror(err);
            int root_err = 0;
            auto canon_root_text = canonical(root_text, root_err);
            Parts canon_root = canon_root_text ? split_as_is(*canon_root_text) : root;
            Parts found = split_as_is(*canon);
            if (inside(found, found.comps.size(), canon_root)) return std::nullopt;
            return "path escapes device root via symlink: " + std::string(agent_text);
        }
        if (n == 0) return std::nullopt;
        --n;
    }
}

}  // namespace

std::string normalise_joined_path(std::string_view root, std::string_view path) {
    std::string joined;
    if (!path.empty() && path.front() == '/') {
        joined = path;
    } else {
        joined.reserve(root.size() + 1 + path.size());
        joined.append(root).append("/").append(path);
    }
    Parts p = normalise(joined);
    return text_of(p, p.comps.size());
}

std::filesystem::path resolve_tool_path(const std::filesystem::path& root, std::string_view path, ToolAccess access,
                                        bool write) {
    const std::string& root_text = root.native();
    std::string joined;
    if (!path.empty() && path.front() == '/') {
        joined = path;
    } else {
        joined.append(root_text).append("/").append(path);
    }
    Parts norm = normalise(joined);
    std::string result = text_of(norm, norm.comps.size());

    const auto level = static_cast<unsigned>(access);
    // Full access, and reads at level 1, may go anywhere: no need to look.
    if (level == 2 || (level == 1 && !write)) return result;

    Parts root_parts = split_as_is(root_text);
    std::optional<std::string> escape;
    if (!inside(norm, norm.comps.size(), root_parts))
        escape = "path escapes device root: " + std::string(path);
    else
        escape = link_escape(root_text, root_parts, norm, path);
    if (!escape) return result;
    if (write) throw Error(*escape + ": writes stay in the project folder for this employee");
    throw Error(*escape + ": this employee may only reach the project folder (the administrator sets this)");
}

}  // namespace varnel::core
