#include "core/tools/find/find.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <functional>
#include <thread>

#include "core/base/runtime.hpp"
#include "core/platform/os_error.hpp"
#include "core/tools/find/walk_share.hpp"
#include "core/tools/paths.hpp"
#include "core/tools/tools.hpp"
#include "protocol/error.hpp"
#include "protocol/utf8.hpp"

namespace varnel::core::inline tools::inline find {

namespace fs = std::filesystem;

// ------------------------------------------------------------------ names

bool is_build_dir_name(std::string_view n) {
    static constexpr std::string_view kNames[] = {"obj",   "bin",    ".git",    "dist",        ".venv",
                                                  "build", "target", "Library", "__pycache__", "node_modules"};
    for (auto k : kNames)
        if (n == k) return true;
    return false;
}

bool skip_build_dirs(const WalkEntry& e) { return !(e.is_dir && is_build_dir_name(e.name)); }

bool skip_in_build_dirs(const WalkEntry& e, std::string_view parent_name) {
    if (e.depth >= 2 && is_build_dir_name(parent_name)) return false;
    return e.name != ".git";
}

void to_slash_path_into(std::string& out, std::string_view base, std::string_view path) {
    while (base.size() > 1 && base.back() == '/') base.remove_suffix(1);
    std::string_view rest = path;
    if (path.substr(0, base.size()) == base) {
        if (path.size() == base.size()) rest = {};
        else if (base == "/") rest = path.substr(1);
        else if (path[base.size()] == '/') rest = path.substr(base.size() + 1);
    }
    // On this platform "/" is already the separator and "\" is an ordinary
    // name character, so nothing is replaced.
    out.clear();
    protocol::append_lossy_utf8(out, rest);
}

std::string to_slash_path(std::string_view base, std::string_view path) {
    std::string out;
    to_slash_path_into(out, base, path);
    return out;
}

// ------------------------------------------------------------------ walker

struct Walker::Dir {
    std::string path;  // full path; "/" only for the file-system root
    std::string_view name;
    uint32_t depth = 0;
    const IgnoreNode* ign = nullptr;  // rules that apply to this folder's entries
    std::atomic<uint8_t> state{0};    // 0 waiting, 1 being read, 2 read
    std::string names;
    struct Kid {
        uint32_t off, len;
        uint8_t type;  // DT_*
        Dir* sub;
    };
    std::vector<Kid> kids;
    std::vector<std::unique_ptr<Dir>> subs;
    std::string_view kid_name(const Kid& k) const { return {names.data() + k.off, k.len}; }
};

namespace {

void join_path(std::string& out, std::string_view dir, std::string_view name) {
    out.assign(dir);
    if (out.empty() || out.back() != '/') out += '/';
    out += name;
}

size_t base_len_of(std::string_view dir) { return dir == "/" ? 1 : dir.size() + 1; }

unsigned default_threads() {
    unsigned n = std::thread::hardware_concurrency();
    return n == 0 ? 4 : std::min(n, 32u);
}

}  // namespace

// ------------------------------------------------------------------ shared threads

// The threads that read folders and run search scans for every walk in the
// process: at most twice the cores, 32 at most (with a cold page cache the
// readers mostly wait on the disk, so more reads in flight than cores pay).
// Concurrent searches share them, which bounds the threads and their
// buffers (a folder read, a file read whole, a matcher) across searches.
//
// A thread stays on one walk for up to kBatch pieces of work, which keeps its
// matcher warm, then moves to the next walk so that none waits for another
// to end. Threads start as walks need them and are joined when the last walk
// leaves, as a walk's own threads once were.
class WalkPool {
public:
    static WalkPool& get() {
        static WalkPool* pool = new WalkPool;  // never destroyed: used until the process ends
        return *pool;
    }

    void add(Walker* w) {
        std::lock_guard lk(mu_);
        walkers_.push_back(w);
        wanted_ += w->max_workers_;
        size_t target = std::min<size_t>(cap_, wanted_);
        while (threads_.size() < target) threads_.emplace_back([this, epoch = epoch_] { serve(epoch); });
        ++gen_;
        cv_.notify_all();
    }

    // Once this returns no thread is inside `w` and none will enter it.
    void remove(Walker* w) {
        std::vector<std::thread> done;
        {
            std::unique_lock lk(mu_);
            auto it = std::find(walkers_.begin(), walkers_.end(), w);
            if (it == walkers_.end()) return;
            walkers_.erase(it);
            wanted_ -= w->max_workers_;
            ++gen_;  // the list moved: a round under way may have missed a walk
            left_cv_.wait(lk, [&] { return w->pool_users_ == 0; });
            if (walkers_.empty()) {
                ++epoch_;
                done.swap(threads_);
                cv_.notify_all();
            }
        }
        for (auto& t : done) t.join();
    }

    // Wakes idle threads: call after making work visible.
    void poke() {
        if (idle_.load() == 0) return;
        {
            std::lock_guard lk(mu_);
            ++gen_;
        }
        cv_.notify_all();
    }

private:
    static constexpr int kBatch = 64;

    WalkPool() {
        unsigned hw = std::thread::hardware_concurrency();
        cap_ = std::min(2 * (hw == 0 ? 4 : hw), 32u);
    }

    // One round visits every walk once; a thread sleeps only after a round
    // that found nothing and began after it announced itself idle, so work
    // made visible before a poke that saw no idle thread is still found.
    void serve(uint64_t epoch) {
        std::unique_lock lk(mu_);
        size_t at = 0, misses = 0;
        bool idle = false;
        uint64_t seen = gen_;
        while (epoch == epoch_) {
            Walker* w = nullptr;
            for (size_t k = 0; k < walkers_.size() && !w; ++k, ++at) {
                Walker* c = walkers_[at % walkers_.size()];
                if (c->pool_users_ < c->max_workers_) w = c;
            }
            if (w) {
                ++w->pool_users_;
                lk.unlock();
                int done = 0;
                while (done < kBatch && w->work_once()) ++done;
                lk.lock();
                if (--w->pool_users_ == 0) left_cv_.notify_all();
                if (done > 0) {
                    misses = 0;
                    if (idle) {
                        idle_.fetch_sub(1);
                        idle = false;
                    }
                    continue;
                }
                if (++misses < walkers_.size()) continue;
            }
            misses = 0;
            if (!idle) {
                idle_.fetch_add(1);
                idle = true;
                seen = gen_;
                continue;  // one more round before sleeping
            }
            cv_.wait(lk, [&] { return gen_ != seen || epoch != epoch_; });
            seen = gen_;
        }
        if (idle) idle_.fetch_sub(1);
    }

    std::mutex mu_;
    std::condition_variable cv_, left_cv_;
    std::vector<Walker*> walkers_;
    std::vector<std::thread> threads_;
    size_t wanted_ = 0;
    unsigned cap_ = 0;
    uint64_t gen_ = 0;    // bumped by every poke and change of walks
    uint64_t epoch_ = 0;  // bumped when the last walk leaves: its threads end
    std::atomic<int> idle_{0};
};

void Walker::init(const fs::path& start) {
    fs::path p = start;
    if (p.is_relative()) {
        std::error_code ec;
        p = fs::absolute(p, ec);
    }
    start_ = p.lexically_normal().string();
    while (start_.size() > 1 && start_.back() == '/') start_.pop_back();
}

Walker::Walker(const fs::path& start, const WalkConfig& cfg) : cfg_(cfg) {
    init(start);
    // The start folder is entered even through a link: a tool root may well be one.
    begin(Fd(open(start_.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY)));
}

Walker::Walker(const fs::path& start, Fd start_fd, const WalkConfig& cfg) : cfg_(cfg) {
    init(start);
    begin(std::move(start_fd));
}

void Walker::begin(Fd start_fd) {
    start_fd_ = std::move(start_fd);
    struct stat st;
    if (!start_fd_ || fstat(start_fd_.get(), &st) != 0) return;
    start_exists_ = true;
    start_is_dir_ = S_ISDIR(st.st_mode);
    bool enter = start_is_dir_;
    // The start's own entry says whether its name is a link (texts only).
    struct stat lst;
    if (lstat(start_.c_str(), &lst) == 0 && S_ISLNK(lst.st_mode)) {
        start_is_link_ = true;
        start_is_dir_ = false;
    }
    if (!enter || cfg_.max_depth == 0) return;

    build_parent_ignores(start_);
    root_ = std::make_unique<Dir>();
    root_->path = start_;
    root_->depth = 0;
    root_->ign = parent_ign_;
    frames_.push_back({root_.get(), 0});

    unsigned n = cfg_.threads ? cfg_.threads : default_threads();
    max_workers_ = n - 1;  // the consumer is the other one
    if (max_workers_ > 0) {
        WalkPool::get().add(this);
        pooled_ = true;
    }
}

Fd Walker::open_entry(std::string_view path, int flags) const {
    std::string rel;
    size_t base = start_ == "/" ? 1 : start_.size() + 1;
    if (path.size() <= start_.size()) rel = ".";
    else rel.assign(path.substr(base));
    flags |= O_CLOEXEC | O_NOFOLLOW;
    struct open_how how {};
    how.flags = static_cast<uint64_t>(flags);
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
    long fd = syscall(SYS_openat2, start_fd_.get(), rel.c_str(), &how, sizeof how);
    if (fd >= 0 || (errno != ENOSYS && errno != EPERM)) return Fd(static_cast<int>(fd));
    // Without the call: one component at a time, never through a link.
    Fd dir;
    int at = start_fd_.get();
    size_t i = 0;
    for (;;) {
        size_t j = rel.find('/', i);
        if (j == std::string::npos) return Fd(openat(at, rel.c_str() + i, flags));
        std::string comp = rel.substr(i, j - i);
        dir = Fd(openat(at, comp.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!dir) return dir;
        at = dir.get();
        i = j + 1;
    }
}

Walker::~Walker() { shutdown(); }

void Walker::shutdown() {
    {
        std::lock_guard lk(mu_);
        stop_ = true;
    }
    if (pooled_) {
        WalkPool::get().remove(this);
        pooled_ = false;
    }
}

const IgnoreNode* Walker::keep(std::unique_ptr<IgnoreNode> n) {
    std::lock_guard lk(ign_mu_);
    ign_store_.push_back(std::move(n));
    return ign_store_.back().get();
}

void Walker::build_parent_ignores(const std::string& start) {
    // A folder that holds .git is the top of its repository: nothing above applies.
    struct stat st;
    if (lstat((start + "/.git").c_str(), &st) == 0) return;
    std::vector<std::unique_ptr<IgnoreNode>> chain;  // nearest first
    std::string dir = start;
    while (dir != "/") {
        size_t slash = dir.rfind('/');
        dir = slash == 0 ? std::string("/") : dir.substr(0, slash);
        int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd < 0) continue;
        auto node = std::make_unique<IgnoreNode>();
        node->base_len = base_len_of(dir);
        read_ignore_file(fd, ".ignore", node->dot_ignore);
        read_ignore_file(fd, ".gitignore", node->gitignore);
        bool repo = fstatat(fd, ".git", &st, AT_SYMLINK_NOFOLLOW) == 0;
        if (repo && S_ISDIR(st.st_mode)) {
            node->repo_root = true;
            read_ignore_file(fd, ".git/info/exclude", node->exclude);
        }
        close(fd);
        bool useful = !node->dot_ignore.empty() || !node->gitignore.empty() || node->repo_root;
        if (useful) chain.push_back(std::move(node));
        if (repo) break;
    }
    const IgnoreNode* parent = nullptr;
    for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
        (*it)->parent = parent;
        parent = keep(std::move(*it));
    }
    parent_ign_ = parent;
}

bool Walker::claim(Dir* d) {
    uint8_t expect = 0;
    return d->state.compare_exchange_strong(expect, 1, std::memory_order_acq_rel);
}

void Walker::read_dir(Dir* d) {
    thread_local std::vector<char> dents(1 << 16);
    thread_local std::string full;

    // Every folder is opened beneath the start, so swapping a folder for a
    // link while the walk runs cannot lead it elsewhere.
    int fd = (d == root_.get() ? Fd(openat(start_fd_.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC))
                               : open_entry(d->path, O_RDONLY | O_DIRECTORY))
                 .release();
    if (fd >= 0) {
        while (true) {
            long n = syscall(SYS_getdents64, fd, dents.data(), dents.size());
            if (n <= 0) break;
            for (long pos = 0; pos < n;) {
                auto* de = reinterpret_cast<struct dirent64*>(dents.data() + pos);
                pos += de->d_reclen;
                const char* nm = de->d_name;
                if (nm[0] == '.' && (nm[1] == 0 || (nm[1] == '.' && nm[2] == 0))) continue;
                size_t len = strlen(nm);
                d->kids.push_back({static_cast<uint32_t>(d->names.size()), static_cast<uint32_t>(len), de->d_type, nullptr});
                d->names.append(nm, len + 1);  // with its NUL, for the *at calls
            }
        }
        const char* base = d->names.data();
        std::sort(d->kids.begin(), d->kids.end(), [base](const Dir::Kid& a, const Dir::Kid& b) {
            int c = memcmp(base + a.off, base + b.off, std::min(a.len, b.len));
            return c != 0 ? c < 0 : a.len < b.len;
        });

        // Ignore files of this folder apply to everything below it.
        const IgnoreNode* ign = d->ign;
        std::unique_ptr<IgnoreNode> node;
        for (auto& k : d->kids) {
            std::string_view nm = d->kid_name(k);
            if (nm[0] != '.') continue;
            bool gi = nm == ".gitignore", di = nm == ".ignore", git = nm == ".git";
            if (!gi && !di && !git) continue;
            if (!node) {
                node = std::make_unique<IgnoreNode>();
                node->parent = d->ign;
                node->base_len = base_len_of(d->path);
            }
            if (gi) read_ignore_file(fd, ".gitignore", node->gitignore);
            if (di) read_ignore_file(fd, ".ignore", node->dot_ignore);
            if (git) {
                struct stat st;
                if (fstatat(fd, ".git", &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode)) {
                    node->repo_root = true;
                    read_ignore_file(fd, ".git/info/exclude", node->exclude);
                }
            }
        }
        if (node && (!node->gitignore.empty() || !node->dot_ignore.empty() || node->repo_root)) ign = keep(std::move(node));

        uint32_t depth = d->depth + 1;
        size_t out = 0;
        for (size_t i = 0; i < d->kids.size(); ++i) {
            Dir::Kid k = d->kids[i];
            std::string_view nm = d->kid_name(k);
            const char* cname = d->names.c_str() + k.off;
            if (k.type == DT_UNKNOWN) {
                struct stat st;
                if (fstatat(fd, cname, &st, AT_SYMLINK_NOFOLLOW) == 0)
                    k.type = S_ISDIR(st.st_mode) ? DT_DIR : S_ISLNK(st.st_mode) ? DT_LNK : S_ISREG(st.st_mode) ? DT_REG : DT_FIFO;
            }
            bool is_dir = k.type == DT_DIR;
            if (cfg_.skip_hidden && nm[0] == '.') continue;
            if (ign) {
                join_path(full, d->path, nm);
                if (is_ignored(ign, full, nm, is_dir)) continue;
            }
            if (cfg_.size_limit && !is_dir) {
                struct stat st;
                if (fstatat(fd, cname, &st, AT_SYMLINK_NOFOLLOW) == 0 && static_cast<uint64_t>(st.st_size) > cfg_.size_limit)
                    continue;
            }
            bool enter = is_dir && depth < cfg_.max_depth;
            if (cfg_.filter == WalkFilter::SkipBuildDirs) {
                if (is_dir && is_build_dir_name(nm)) continue;
            } else {
                if (nm == ".git") continue;
                // Build folders are listed; what they hold is not.
                if (is_dir && is_build_dir_name(nm)) enter = false;
            }
            if (enter) {
                auto sub = std::make_unique<Dir>();
                join_path(sub->path, d->path, nm);
                sub->depth = depth;
                sub->ign = ign;
                k.sub = sub.get();
                d->subs.push_back(std::move(sub));
            }
            if (cfg_.on_file && !is_dir && k.type != DT_LNK) {
                join_path(full, d->path, nm);
                cfg_.on_file(fd, cname, full);
            }
            d->kids[out++] = k;
        }
        d->kids.resize(out);
        close(fd);
    }

    d->state.store(2, std::memory_order_release);
    bool post = !d->subs.empty();
    if (post) {
        {
            std::lock_guard lk(mu_);
            for (auto it = d->subs.rbegin(); it != d->subs.rend(); ++it) tasks_.push_back(it->get());
        }
        WalkPool::get().poke();
    }
    notify_consumer();
}

void Walker::notify_workers() { WalkPool::get().poke(); }

void Walker::notify_consumer() {
    ready_gen_.fetch_add(1);
    if (!consumer_waiting_.load()) return;
    { std::lock_guard lk(mu_); }
    ready_cv_.notify_one();
}

void Walker::wait_consumer(uint64_t seen) {
    std::unique_lock lk(mu_);
    consumer_waiting_.store(true);
    ready_cv_.wait(lk, [&] { return ready_gen_.load() != seen; });
    consumer_waiting_.store(false);
}

void Walker::set_helper(WalkHelper* h) {
    helper_.store(h);
    if (!h)
        while (helper_users_.load() != 0) std::this_thread::yield();
}

// Announce the use before looking at the pointer: set_helper(nullptr) then
// sees every worker that could still be holding the old helper.
bool Walker::run_helper() {
    helper_users_.fetch_add(1);
    WalkHelper* h = helper_.load();
    bool r = h && h->run_one();
    helper_users_.fetch_sub(1);
    return r;
}

bool Walker::work_once() {
    Dir* d = nullptr;
    {
        std::lock_guard lk(mu_);
        if (stop_) return false;
        if (!tasks_.empty()) {
            d = tasks_.back();
            tasks_.pop_back();
        }
    }
    if (d) {
        if (claim(d)) read_dir(d);
        return true;
    }
    return run_helper();
}

void Walker::ensure_ready(Dir* d) {
    if (d->state.load(std::memory_order_acquire) == 2) return;
    if (claim(d)) {
        read_dir(d);
        return;
    }
    while (d->state.load(std::memory_order_acquire) != 2) {
        uint64_t gen = ready_gen_.load();
        if (d->state.load(std::memory_order_acquire) == 2) break;
        if (run_helper()) continue;
        wait_consumer(gen);
    }
}

int Walker::try_next(WalkEntry& e) {
    if (!start_done_) {
        start_done_ = true;
        if (!start_exists_) return -1;
        size_t slash = start_.rfind('/');
        e.path = start_;
        e.name = (slash == std::string::npos || start_.size() == 1) ? std::string_view(start_)
                                                                      : std::string_view(start_).substr(slash + 1);
        e.depth = 0;
        e.is_dir = start_is_dir_;
        e.is_link = start_is_link_;
        return 1;
    }
    while (!frames_.empty()) {
        Frame& f = frames_.back();
        Dir* d = f.dir;
        if (d->state.load(std::memory_order_acquire) != 2) {
            if (!claim(d)) return 0;
            read_dir(d);
        }
        if (f.k == d->kids.size()) {
            frames_.pop_back();
            continue;
        }
        const Dir::Kid& k = d->kids[f.k++];
        std::string_view nm = d->kid_name(k);
        join_path(path_buf_, d->path, nm);
        e.path = path_buf_;
        e.name = std::string_view(path_buf_).substr(path_buf_.size() - nm.size());
        e.depth = d->depth + 1;
        e.is_dir = k.type == DT_DIR;
        e.is_link = k.type == DT_LNK;
        if (k.sub) frames_.push_back({k.sub, 0});
        return 1;
    }
    return -1;
}

bool Walker::next(WalkEntry& e) {
    while (true) {
        int r = try_next(e);
        if (r >= 0 && r == 1) return true;
        if (r < 0) return false;
        ensure_ready(frames_.back().dir);
    }
}

std::unique_ptr<Walker> make_walker(const fs::path& start, bool size_limit) {
    WalkConfig cfg;
    cfg.skip_hidden = true;
    cfg.filter = WalkFilter::SkipBuildDirs;
    cfg.size_limit = size_limit ? kSearchSizeLimit : 0;
    return std::make_unique<Walker>(start, cfg);
}

// ------------------------------------------------------------------ fs_list

Fd open_walk_start(const ToolPath& path) {
    try {
        return path.open(O_RDONLY | O_NONBLOCK | O_NOCTTY);
    } catch (const OsError& e) {
        // A start that cannot be read may still be named (a file for fs_glob).
        if (e.code() != EACCES) return Fd();
        try {
            return path.open(O_PATH);
        } catch (const OsError&) {
            return Fd();
        }
    }
}

namespace {

// A checked start is only ever opened through its check: a start that cannot
// be opened that way is a walk with no entries, never a second try by name.
std::unique_ptr<Walker> walker_for(const fs::path& start, const ToolPath* checked, const WalkConfig& cfg) {
    if (checked) return std::make_unique<Walker>(start, open_walk_start(*checked), cfg);
    return std::make_unique<Walker>(start, cfg);
}

}  // namespace

json::Value list_one_level(const fs::path& folder, const ToolPath* checked) {
    Fd fd = checked ? checked->open(O_RDONLY | O_DIRECTORY) : Fd(open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    DIR* dir = fd ? fdopendir(fd.get()) : nullptr;
    if (!dir) throw os_error();
    fd.release();
    std::vector<std::string> names;
    int dfd = dirfd(dir);
    while (true) {
        errno = 0;
        struct dirent* de = readdir(dir);
        if (!de) {
            int err = errno;
            closedir(dir);
            if (err) throw os_error(err);
            break;
        }
        const char* nm = de->d_name;
        if (nm[0] == '.' && (nm[1] == 0 || (nm[1] == '.' && nm[2] == 0))) continue;
        std::string text = protocol::lossy_utf8(nm);
        bool is_dir = de->d_type == DT_DIR;
        if (de->d_type == DT_UNKNOWN) {
            struct stat st;
            is_dir = fstatat(dfd, nm, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode);
        }
        if (is_dir) text += '/';
        names.push_back(std::move(text));
    }
    std::sort(names.begin(), names.end());
    json::Object out;
    size_t total = names.size();
    json::Array entries;
    for (size_t i = 0; i < std::min<size_t>(total, 500); ++i) entries.emplace_back(std::move(names[i]));
    out.set("entries", std::move(entries));
    if (total > 500) {
        out.set("total", json::Value(static_cast<uint64_t>(total)));
        out.set("truncated", true);
    }
    return out;
}

json::Value list_tree(const fs::path& folder, uint64_t depth, size_t limit, const ToolPath* checked) {
    WalkConfig cfg;
    cfg.skip_hidden = false;
    cfg.filter = WalkFilter::SkipInBuildDirs;
    cfg.max_depth = static_cast<uint32_t>(depth == 0 ? 1 : std::min<uint64_t>(depth, 6));
    auto walker = walker_for(folder, checked, cfg);
    Walker& w = *walker;
    json::Array entries;
    uint64_t total = 0;
    std::string start(w.start_path());
    WalkEntry e;
    while (w.next(e)) {
        if (e.depth == 0) continue;
        ++total;
        if (entries.size() < limit) {
            std::string t;
            to_slash_path_into(t, start, e.path);
            if (e.is_dir) t += '/';
            entries.emplace_back(std::move(t));
        }
    }
    json::Object out;
    out.set("entries", std::move(entries));
    if (total > limit) {
        out.set("total", json::Value(total));
        out.set("truncated", true);
    }
    return out;
}

// ------------------------------------------------------------------ fs_glob

namespace {
struct GlobHit {
    int64_t sec;
    int64_t nsec;
    std::string path;
};
}  // namespace

json::Value glob_files(const fs::path& root, const fs::path& path, std::string_view pattern,
                       std::optional<uint64_t> max, const ToolPath* checked) {
    GlobProgram matcher = glob_matcher(pattern);
    uint64_t limit = max.value_or(500);
    limit = std::clamp<uint64_t>(limit, 1, 1000);
    std::string base = root.lexically_normal().string();
    // One list per thread, joined at the end: no lock per match.
    struct Shard {
        std::vector<GlobHit> hits;
    };
    static std::atomic<uint64_t> calls{0};
    uint64_t call = ++calls;
    std::mutex mu;
    std::vector<std::unique_ptr<Shard>> shards;
    // Matching and the time stamps run on the threads that read each folder:
    // the answer is sorted afterwards, so the order of finding does not matter.
    auto test = [&](int dirfd, const char* name, std::string_view full) {
        thread_local std::string text;
        to_slash_path_into(text, base, full);
        if (!matcher.matches(text)) return;
        struct stat st;
        GlobHit h{0, 0, text};
        if (fstatat(dirfd, name, &st, AT_SYMLINK_NOFOLLOW) == 0) {
            h.sec = st.st_mtim.tv_sec;
            h.nsec = st.st_mtim.tv_nsec;
        }
        thread_local Shard* mine = nullptr;
        thread_local uint64_t mine_call = 0;
        if (mine_call != call) {
            std::lock_guard lk(mu);
            shards.push_back(std::make_unique<Shard>());
            mine = shards.back().get();
            mine_call = call;
        }
        mine->hits.push_back(std::move(h));
    };
    WalkConfig cfg;
    cfg.skip_hidden = true;
    cfg.filter = WalkFilter::SkipBuildDirs;
    cfg.on_file = test;
    auto owned = walker_for(path, checked, cfg);
    Walker& walker = *owned;
    WalkEntry e;
    while (walker.next(e)) {
        // A file named as the path is the walk's only entry.
        if (e.depth == 0 && e.is_file()) test(AT_FDCWD, std::string(e.path).c_str(), e.path);
    }
    walker.shutdown();
    std::vector<GlobHit> hits;
    for (auto& sh : shards)
        for (auto& h : sh->hits) hits.push_back(std::move(h));
    std::sort(hits.begin(), hits.end(), [](const GlobHit& a, const GlobHit& b) {
        if (a.sec != b.sec) return a.sec > b.sec;
        if (a.nsec != b.nsec) return a.nsec > b.nsec;
        return a.path < b.path;
    });
    json::Object out;
    json::Array files;
    for (size_t i = 0; i < std::min<size_t>(hits.size(), limit); ++i) files.emplace_back(std::move(hits[i].path));
    out.set("files", std::move(files));
    if (hits.size() > limit) {
        out.set("total", json::Value(static_cast<uint64_t>(hits.size())));
        out.set("truncated", true);
    }
    return out;
}

// ------------------------------------------------------------------ the tools

// The path check and the opening of the start read the file system, so they
// run on the blocking pool with the rest.
boost::asio::awaitable<json::Value> fs_list(const ToolCall& call) {
    std::string text = require_str_arg(call.arguments, "path");
    uint64_t depth = u64_arg(call.arguments, "depth").value_or(1);
    std::function<json::Value()> work = [&call, text, depth] {
        ToolPath folder = ToolPath::resolve(call, text, false);
        if (depth < 2) return list_one_level(folder.path(), &folder);
        return list_tree(folder.path(), depth, 500, &folder);
    };
    json::Value out = co_await run_blocking(std::move(work));
    co_return out;
}

boost::asio::awaitable<json::Value> fs_glob(const ToolCall& call) {
    std::string text = opt_str_arg(call.arguments, "path").value_or(".");
    std::function<json::Value()> work = [&call, text] {
        ToolPath path = ToolPath::resolve(call, text, false);
        std::string pattern = require_str_arg(call.arguments, "pattern");
        std::optional<uint64_t> max = u64_arg(call.arguments, "max");
        return glob_files(call.root, path.path(), pattern, max, &path);
    };
    json::Value out = co_await run_blocking(std::move(work));
    co_return out;
}

}  // namespace varnel::core::tools::find
