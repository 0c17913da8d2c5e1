/*
 * Decides which paths the panel may use. set_folders resolves the given list through realpath
 * before storing it, and check_project_folder compares each requested root with that list in the
 * same resolved form. resolve_panel_path adds a relative path to a checked folder and tests
 * containment again once links are followed. The comparisons work on text, name by name, so they
 * mean something only for canonical paths.
 */
#include "core/session/project_folders.hpp"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <memory>
#include <mutex>

#include "core/base/settings.hpp"
#include "core/platform/os_error.hpp"
#include "protocol/error.hpp"
#include "protocol/utf8.hpp"

namespace varnel::core::inline session {

namespace fs = std::filesystem;

namespace {


constexpr const char* kNotInside = "not a path inside the folder";

// The next non-empty component of `s` at or after `i`; empty at the end.
std::string_view next_component(std::string_view s, size_t& i) {
    while (i < s.size() && s[i] == '/') ++i;
    size_t start = i;
    while (i < s.size() && s[i] != '/') ++i;
    return s.substr(start, i - start);
}

// Like canonical_path, but with the failure's error number.
std::optional<std::string> realpath_of(std::string_view text, int& err) {
    if (text.empty()) {
        err = ENOENT;
        return std::nullopt;
    }
    // c_str would end at the NUL, so realpath would resolve a shorter path than the one given.
    if (text.find('\0') != std::string_view::npos) {
        err = EINVAL;
        return std::nullopt;
    }
    std::string owned(text);
    std::unique_ptr<char, decltype(&std::free)> real(::realpath(owned.c_str(), nullptr), &std::free);
    if (!real) {
        err = errno;
        return std::nullopt;
    }
    return std::string(real.get());
}

}  // namespace

std::optional<std::string> canonical_path(std::string_view text, int* error) {
    int err = 0;
    auto out = realpath_of(text, err);
    if (error) *error = err;
    return out;
}

bool path_within(std::string_view path, std::string_view folder) {
    size_t i = 0, j = 0;
    for (;;) {
        // "/srv/app2" is not within "/srv/app", because app and app2 differ as whole names. A
        // folder with no names left, such as "/", contains every path.
        std::string_view f = next_component(folder, j);
        if (f.empty()) return true;
        if (next_component(path, i) != f) return false;
    }
}

std::vector<std::string> normalise_project_folders(const std::vector<std::string>& folders) {
    std::vector<std::string> out;
    out.reserve(folders.size());
    // Entries that do not resolve are dropped without an error; order and duplicates stay.
    for (const auto& text : folders)
        if (auto canonical = canonical_path(protocol::trim_unicode_space(text))) out.push_back(std::move(*canonical));
    return out;
}

void set_folders(const std::vector<std::string>& folders) {
    set_project_folders(normalise_project_folders(folders));
}

fs::path check_project_folder(std::string_view folder) {
    auto canonical = canonical_path(folder);
    // The system's reason stays out: a folder we may not open reads the same.
    if (!canonical) throw Error("the folder " + std::string(folder) + " does not exist on this computer");
    // Within both ways means equal, so a subfolder of a listed folder is refused here.
    for (const auto& listed : project_folders())
        if (path_within(*canonical, listed) && path_within(listed, *canonical)) return fs::path(*canonical);
    throw Error("the folder " + std::string(folder) +
                " is not one of this computer's project folders (add it in the app)");
}

fs::path resolve_panel_path(std::string_view root, std::string_view rel) {
    fs::path folder = check_project_folder(root);
    if (!rel.empty() && rel.front() == '/') throw Error(kNotInside);
    std::string joined = folder.string();
    size_t i = 0;
    for (std::string_view piece = next_component(rel, i); !piece.empty(); piece = next_component(rel, i)) {
        // Refused even where it would stay inside, as in a/../b.
        if (piece == "..") throw Error(kNotInside);
        if (piece == ".") continue;
        if (joined.back() != '/') joined += '/';
        joined += piece;
    }
    int err = 0;
    auto canonical = realpath_of(joined, err);
    if (!canonical) throw os_error(err);
    // A link inside the folder may lead out of it, and only the resolved path shows that, so this
    // test must follow realpath.
    if (!path_within(*canonical, folder.string())) throw Error(kNotInside);
    return fs::path(*canonical);
}

}  // namespace varnel::core::session
