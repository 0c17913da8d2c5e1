#include "core/tools/paths.hpp"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <vector>

#include "core/platform/os_error.hpp"
#include "protocol/error.hpp"

namespace varnel::core::inline tools {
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

// Component by component, so /w/projx is not inside /w/proj. Either side may
// view its components or own them.
template <class PathParts, class RootParts>
bool inside(const PathParts& path, size_t n, const RootParts& root) {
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

// The root as the system resolves it, asked at most once per resolution: the
// check and the opening both need it, and each realpath walks the path again.
struct RootCanonical {
    bool asked = false;
    std::optional<std::string> text;  // none when it cannot be resolved
    const std::optional<std::string>& of(const std::string& root_text) {
        if (!asked) {
            int err = 0;
            text = canonical(root_text, err);
            asked = true;
        }
        return text;
    }
};

// The escape the link test finds, if any. Existence is asked with lstat: a
// dangling link counts as existing, cannot be resolved, and so cannot lead a
// new file outside the root.
std::optional<std::string> link_escape(const std::string& root_text, const Parts& root, const Parts& path,
                                       std::string_view agent_text, RootCanonical& root_canonical) {
    size_t n = path.comps.size();
    for (;;) {
        if (!inside(path, n, root)) return std::nullopt;
        std::string candidate = text_of(path, n);
        struct stat st;
        if (::lstat(candidate.c_str(), &st) == 0) {
            int err = 0;
            auto canon = canonical(candidate, err);
            if (!canon) return "cannot resolve " + candidate + ": " + std::strerror(err);
            const auto& canon_root_text = root_canonical.of(root_text);
            Parts canon_root = canon_root_text ? split_as_is(*canon_root_text) : root;
            Parts found = split_as_is(*canon);
            if (inside(found, found.comps.size(), canon_root)) return std::nullopt;
            return "path escapes device root via symlink: " + std::string(agent_text);
        }
        if (n == 0) return std::nullopt;
        --n;
    }
}

// The system would cut a name at a NUL: refused before anything else.
void check_path_text(std::string_view path) {
    if (path.find('\0') != std::string_view::npos) throw Error("path contains a NUL byte");
}

// The system refuses a text longer than PATH_MAX anyway. Checked once the text
// is known not to leave the root, so that an escape is answered as one at any
// length; the steps before it are linear in the text.
void check_path_length(std::string_view path) {
    if (path.size() >= PATH_MAX) throw os_error(ENAMETOOLONG);
}

std::string access_suffix(bool write) {
    return write ? ": writes stay in the project folder for this employee"
                 : ": this employee may only reach the project folder (the administrator sets this)";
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

namespace {

std::filesystem::path check_tool_path(const std::filesystem::path& root, std::string_view path, ToolAccess access,
                                      bool write, RootCanonical& root_canonical) {
    check_path_text(path);
    const auto level = static_cast<unsigned>(access);
    // Full access, and reads at level 1, may go anywhere: no need to look.
    const bool anywhere = level == 2 || (level == 1 && !write);
    if (anywhere) check_path_length(path);
    const std::string& root_text = root.native();
    std::string joined;
    if (!path.empty() && path.front() == '/') {
        joined = path;
    } else {
        joined.append(root_text).append("/").append(path);
    }
    Parts norm = normalise(joined);
    std::string result = text_of(norm, norm.comps.size());

    if (anywhere) return result;

    Parts root_parts = split_as_is(root_text);
    std::optional<std::string> escape;
    if (!inside(norm, norm.comps.size(), root_parts)) {
        escape = "path escapes device root: " + std::string(path);
    } else {
        check_path_length(path);
        escape = link_escape(root_text, root_parts, norm, path, root_canonical);
    }
    if (!escape) return result;
    throw Error(*escape + access_suffix(write));
}

}  // namespace

std::filesystem::path resolve_tool_path(const std::filesystem::path& root, std::string_view path, ToolAccess access,
                                        bool write) {
    RootCanonical root_canonical;
    return check_tool_path(root, path, access, write, root_canonical);
}

// ---------------------------------------------------------------- ToolPath

namespace {

// Components held as copies: a form of the root outlives the texts it was
// split from (the call's root, a resolved path) for as long as any copy of
// the ToolPath is walked.
struct OwnedParts {
    bool absolute = false;
    std::vector<std::string> comps;
};

OwnedParts owned(const Parts& p) {
    OwnedParts out;
    out.absolute = p.absolute;
    out.comps.assign(p.comps.begin(), p.comps.end());
    return out;
}

}  // namespace

struct ToolPath::Base {
    Fd fd;                              // O_PATH; the root, or "/" (or ".") where nothing confines
    bool confined = false;
    std::vector<OwnedParts> root_forms;  // the root as written and as the system resolves it
};

namespace {

constexpr int kMaxLinks = 40;  // as the kernel's own limit on links in one lookup

std::vector<std::string> split_rel(std::string_view rel) {
    std::vector<std::string> out;
    for (auto c : split_as_is(rel).comps) out.emplace_back(c);
    return out;
}

Fd open_base(const char* dir) {
    Fd f(::open(dir, O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!f) throw os_error();
    return f;
}

Fd dup_fd(int fd) {
    Fd f(::fcntl(fd, F_DUPFD_CLOEXEC, 0));
    if (!f) throw os_error();
    return f;
}

std::string read_link_at(int dir, const std::string& name) {
    std::string buf(256, '\0');
    for (;;) {
        ssize_t n = ::readlinkat(dir, name.c_str(), buf.data(), buf.size());
        if (n < 0) throw os_error();
        if (static_cast<size_t>(n) < buf.size()) {
            buf.resize(static_cast<size_t>(n));
            return buf;
        }
        if (buf.size() >= PATH_MAX) throw os_error(ENAMETOOLONG);
        buf.resize(buf.size() * 2);
    }
}

// The last component that is neither empty nor ".".
bool is_last(const std::vector<std::string>& comps, size_t next) {
    for (size_t k = next; k < comps.size(); ++k)
        if (!comps[k].empty() && comps[k] != ".") return false;
    return true;
}

}  // namespace

ToolPath ToolPath::resolve(const ToolCall& call, std::string_view path, bool write) {
    return resolve(call.root, path, call.access, write);
}

ToolPath ToolPath::resolve(const std::filesystem::path& root, std::string_view path, ToolAccess access, bool write) {
    ToolPath t;
    RootCanonical root_canonical;
    t.full_ = check_tool_path(root, path, access, write, root_canonical);
    t.agent_text_ = path;
    t.write_ = write;
    const auto level = static_cast<unsigned>(access);
    auto base = std::make_shared<Base>();
    base->confined = !(level == 2 || (level == 1 && !write));
    const std::string& full = t.full_.native();
    if (base->confined) {
        base->fd = open_base(root.c_str());
        Parts root_parts = split_as_is(root.native());  // as the check above compares it
        base->root_forms.push_back(owned(root_parts));
        if (const auto& canon = root_canonical.of(root.native())) base->root_forms.push_back(owned(split_as_is(*canon)));
        // The check above put the path inside the root as written.
        Parts p = normalise(full);
        for (size_t i = root_parts.comps.size(); i < p.comps.size(); ++i) {
            if (!t.rel_.empty()) t.rel_ += '/';
            t.rel_.append(p.comps[i]);
        }
    } else {
        bool absolute = !full.empty() && full.front() == '/';
        base->fd = open_base(absolute ? "/" : ".");
        t.rel_ = absolute ? full.substr(1) : full;
    }
    t.base_ = std::move(base);
    return t;
}

void ToolPath::escape() const { throw Error("path escapes device root via symlink: " + agent_text_ + access_suffix(write_)); }

ToolPath::Parent ToolPath::walk(std::vector<std::string> comps, bool create_folders, bool follow_last) const {
    // Folders entered so far; the base when empty. Each step is taken from the
    // last of them without following a link, so a swapped name cannot move the
    // walk; a link is read and its target walked in the same way.
    std::vector<Fd> stack;
    auto cur = [&] { return stack.empty() ? base_->fd.get() : stack.back().get(); };
    int links = 0;
    size_t i = 0;
    while (i < comps.size()) {
        std::string c = std::move(comps[i++]);
        if (c.empty() || c == ".") continue;
        if (c == "..") {
            if (!stack.empty()) stack.pop_back();
            else if (base_->confined) escape();
            continue;
        }
        bool last = is_last(comps, i);
        struct stat st;
        if (::fstatat(cur(), c.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
            if (errno != ENOENT) throw os_error();
            if (last) return {dup_fd(cur()), std::move(c)};
            if (!create_folders) throw os_error(ENOENT);
            if (::mkdirat(cur(), c.c_str(), 0777) != 0 && errno != EEXIST) throw os_error();
            if (::fstatat(cur(), c.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) throw os_error();
        }
        if (S_ISLNK(st.st_mode) && (!last || follow_last)) {
            if (++links > kMaxLinks) throw os_error(ELOOP);
            std::string target = read_link_at(cur(), c);
            std::vector<std::string> rest;
            if (!target.empty() && target.front() == '/') {
                Parts t = normalise(target);
                if (base_->confined) {
                    const OwnedParts* within = nullptr;
                    for (const auto& r : base_->root_forms)
                        if (inside(t, t.comps.size(), r)) {
                            within = &r;
                            break;
                        }
                    if (!within) escape();
                    for (size_t k = within->comps.size(); k < t.comps.size(); ++k) rest.emplace_back(t.comps[k]);
                } else {
                    for (auto k : t.comps) rest.emplace_back(k);
                }
                stack.clear();
            } else {
                rest = split_rel(target);
            }
            for (size_t k = i; k < comps.size(); ++k) rest.push_back(std::move(comps[k]));
            comps = std::move(rest);
            i = 0;
            continue;
        }
        if (last) return {dup_fd(cur()), std::move(c)};
        Fd next(::openat(cur(), c.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!next) throw os_error();
        stack.push_back(std::move(next));
    }
    return {dup_fd(cur()), std::string()};
}

Fd ToolPath::open_regular() const {
    Fd f = open(O_RDONLY | O_NONBLOCK | O_NOCTTY);
    struct stat st;
    if (::fstat(f.get(), &st) != 0) throw os_error();
    if (S_ISDIR(st.st_mode)) throw os_error(EISDIR);
    if (!S_ISREG(st.st_mode)) throw Error("not a regular file");
    return f;
}

ToolPath::Parent ToolPath::open_parent(bool create_folders, bool follow_last) const {
    return walk(split_rel(rel_), create_folders, follow_last);
}

Fd ToolPath::open(int flags, mode_t mode) const {
    flags |= O_CLOEXEC;
    if (!base_->confined) {
        Fd f(::openat(base_->fd.get(), rel_.empty() ? "." : rel_.c_str(), flags, mode));
        if (!f) throw os_error();
        return f;
    }
    // The kernel keeps the lookup beneath the root in one call; it refuses
    // links written as absolute paths even when they point inside, and older
    // kernels lack the call, so those go through the walk.
    struct open_how how {};
    how.flags = static_cast<uint64_t>(flags);
    how.mode = (flags & (O_CREAT | O_TMPFILE)) ? mode : 0;
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
    long fd = ::syscall(SYS_openat2, base_->fd.get(), rel_.empty() ? "." : rel_.c_str(), &how, sizeof how);
    if (fd >= 0) return Fd(static_cast<int>(fd));
    if (errno != EXDEV && errno != ENOSYS && errno != EAGAIN && errno != EPERM) throw os_error();
    Parent p = walk(split_rel(rel_), false, !(flags & O_NOFOLLOW));
    Fd f(::openat(p.dir.get(), p.name.empty() ? "." : p.name.c_str(), flags | O_NOFOLLOW, mode));
    if (!f) throw os_error();
    return f;
}

}  // namespace varnel::core::tools
