/*
 * Turns paths into a common spelling by text alone and keeps a set of the results. Adding and
 * looking up both go through path_key, so different spellings of one path meet. path_key and
 * last_component share one walk and so skip the same parts.
 */
#include "desktop/commands/path_set.hpp"

namespace varnel::desktop::inline commands {

namespace {

// Calls `f` with each component that counts: empty ones and "." after the
// first are skipped.
template <class F> void for_each_component(std::string_view path, F f) {
    bool first = true;
    size_t i = 0;
    while (i <= path.size()) {
        size_t end = path.find('/', i);
        if (end == std::string_view::npos) end = path.size();
        std::string_view c = path.substr(i, end - i);
        // A leading "/" makes the first component the root's child.
        if (i == 0 && c.empty()) first = false;
        // "./a" keeps its dot, while "/./a" becomes "/a". ".." is passed on, not resolved.
        if (!c.empty() && (c != "." || first)) f(c);
        if (!c.empty()) first = false;
        i = end + 1;
    }
}

}  // namespace

std::string path_key(std::string_view path) {
    std::string key;
    key.reserve(path.size());
    if (!path.empty() && path.front() == '/') key = "/";
    bool any = false;
    for_each_component(path, [&](std::string_view c) {
        // The first component gets no separator, as a root's "/" is already in the key.
        if (any) key += '/';
        key.append(c);
        any = true;
    });
    return key;
}

// The result points into the text of `path` and must not outlive it.
std::string_view last_component(std::string_view path) {
    std::string_view last;
    for_each_component(path, [&](std::string_view c) { last = c; });
    if (last == "." || last == "..") return {};
    return last;
}

void PathSet::add(const std::vector<std::string>& paths, size_t bound) {
    std::vector<std::string> keys;
    keys.reserve(paths.size());
    for (const auto& p : paths) keys.push_back(path_key(p));
    std::lock_guard lk(m_);
    // Paths already present count too: with 1,999 kept and a bound of 2,000, adding two known ones
    // empties the set first.
    if (!keys_.empty() && keys_.size() + keys.size() > bound) keys_.clear();
    for (auto& k : keys) keys_.insert(std::move(k));
}

bool PathSet::contains(std::string_view path) const {
    std::string key = path_key(path);
    std::lock_guard lk(m_);
    return keys_.count(key) != 0;
}

size_t PathSet::size() const {
    std::lock_guard lk(m_);
    return keys_.size();
}

}  // namespace varnel::desktop::commands
