#pragma once
// A set of paths as the page names them: the files the user handed to the
// window, the downloads this process finished.
//
// Paths are equal component by component: "/" separates, and repeated
// separators, a trailing one and "." components after the first make no
// difference; letter case counts. Nothing touches the file system.
//
// Threads: any thread. The mutex is held only while the set is searched or
// changed, never during file work.
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

namespace varnel::desktop::inline commands {

// The form two equal paths share ("/a//b/./c/" and "/a/b/c" give "/a/b/c").
std::string path_key(std::string_view path);

// The last component of `path` ("b" for "/a/b/" and "/a/b/."), or "" when it
// has none ("/", "", a path ending in "..").
std::string_view last_component(std::string_view path);

class PathSet {
public:
    // Adds `paths`. When the set is not empty and the addition would take it
    // past `bound`, it is emptied first: one addition larger than `bound`
    // is kept whole.
    void add(const std::vector<std::string>& paths, size_t bound = SIZE_MAX);
    bool contains(std::string_view path) const;
    size_t size() const;

private:
    mutable std::mutex m_;
    std::unordered_set<std::string> keys_;
};

}  // namespace varnel::desktop::commands
