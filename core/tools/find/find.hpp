#pragma once
// Directory walks that honour ignore files, and the listing and globbing tools.
//
// A walk reads folders on every core but hands entries out in one fixed order:
// depth first, each folder's entries sorted by the bytes of their names.
//
// Threads: one thread (the consumer) calls a Walker's public members. The
// folders are read by the consumer and by a process-wide set of at most twice
// the cores (32 at most) threads shared by every walk in the process, so
// concurrent walks and searches hold that many threads' buffers, not that
// many per walk. The walk's callbacks (on_file, a search's helper) run on
// those threads until shutdown() returns.
#include <atomic>
#include <boost/asio/awaitable.hpp>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/platform/files.hpp"
#include "core/tools/find/ignore.hpp"
#include "core/tools/paths.hpp"
#include "core/tools/types.hpp"
#include "protocol/json.hpp"

namespace varnel::core::inline tools::inline find {

struct WalkEntry {
    std::string_view path;  // full path
    std::string_view name;  // last component (the whole path when there is none)
    uint32_t depth = 0;
    bool is_dir = false;   // a folder, not a link to one
    bool is_link = false;  // a symbolic link
    bool is_file() const { return !is_dir && !is_link; }
};

enum class WalkFilter : uint8_t {
    SkipBuildDirs,    // make_walker: build folders neither delivered nor entered
    SkipInBuildDirs,  // list_tree: build folders delivered, their contents not; ".git" never
};

struct WalkConfig {
    bool skip_hidden = true;
    uint32_t max_depth = UINT32_MAX;
    WalkFilter filter = WalkFilter::SkipBuildDirs;
    uint64_t size_limit = 0;  // 0: none; else files above it are skipped
    // At most this many threads work on the walk at once, the consumer
    // included (the rest come from the shared set); 0: one per core.
    unsigned threads = 0;
    // Called, on whichever thread reads the folder, for every kept entry that
    // is neither a folder nor a link: the open folder, the name, the full path.
    std::function<void(int dirfd, const char* name, std::string_view full)> on_file;
};

inline constexpr uint64_t kSearchSizeLimit = 1048576;

// Folder names of dependency and build output.
bool is_build_dir_name(std::string_view name);
// The filter predicates (true keeps the entry).
bool skip_build_dirs(const WalkEntry& e);
bool skip_in_build_dirs(const WalkEntry& e, std::string_view parent_name);

class WalkHelper;

class Walker {
public:
    // Opens `start` by its name (a link there is followed).
    Walker(const std::filesystem::path& start, const WalkConfig& cfg);
    // Walks from `start_fd`, opened for reading: a folder, or a file that is
    // the walk's only entry (none when it is not valid). `start` is its path,
    // used for texts and ignore files. Nothing below the start is reached
    // through a link, even one swapped in while the walk runs.
    Walker(const std::filesystem::path& start, Fd start_fd, const WalkConfig& cfg);
    ~Walker();
    Walker(const Walker&) = delete;
    Walker& operator=(const Walker&) = delete;

    // The next entry in walk order; false at the end. Errors (unreadable
    // folders, a missing start) are dropped here, as every user drops them.
    bool next(WalkEntry& e);
    // Stops the walk: once this returns no shared thread is inside it or its
    // callbacks (the destructor does it too).
    void shutdown();
    std::string_view start_path() const { return start_; }
    // The start as opened; -1 when it could not be.
    int start_fd() const { return start_fd_.get(); }
    // Opens an entry this walk delivered by its full path, beneath the start
    // and through no link; invalid (errno set) when that fails.
    Fd open_entry(std::string_view path, int flags) const;

    struct Dir;

private:
    // The search's hand-off (walk_share.hpp).
    friend class WalkShare;
    // The shared threads (find.cpp).
    friend class WalkPool;
    int try_next(WalkEntry& e);
    void set_helper(WalkHelper* h);
    void notify_workers();
    void notify_consumer();
    void wait_consumer(uint64_t seen_gen);
    uint64_t consumer_gen() const { return ready_gen_.load(); }

    struct Frame {
        Dir* dir;
        size_t k;
    };
    void read_dir(Dir* d);
    bool claim(Dir* d);
    void ensure_ready(Dir* d);
    bool work_once();
    void build_parent_ignores(const std::string& start);
    const IgnoreNode* keep(std::unique_ptr<IgnoreNode> n);

    void init(const std::filesystem::path& start);
    void begin(Fd start_fd);

    WalkConfig cfg_;
    std::string start_;
    Fd start_fd_;
    bool start_done_ = false;
    bool start_exists_ = false;
    bool start_is_dir_ = false, start_is_link_ = false;
    std::unique_ptr<Dir> root_;
    const IgnoreNode* parent_ign_ = nullptr;
    std::vector<Frame> frames_;
    std::string path_buf_;

    std::mutex mu_;
    std::condition_variable ready_cv_;
    std::vector<Dir*> tasks_;
    std::atomic<uint64_t> ready_gen_{0};
    std::atomic<bool> consumer_waiting_{false};
    std::atomic<bool> stop_{false};
    std::atomic<WalkHelper*> helper_{nullptr};
    std::atomic<int> helper_users_{0};
    bool run_helper();
    std::mutex ign_mu_;
    std::deque<std::unique_ptr<IgnoreNode>> ign_store_;
    // The shared threads' places on this walk; the last two are the pool's,
    // guarded by its lock.
    bool pooled_ = false;
    unsigned max_workers_ = 0;
    unsigned pool_users_ = 0;
};

// fs_glob and fs_search's walker: hidden names skipped, build folders pruned,
// and with `size_limit` files above 1 MiB skipped.
std::unique_ptr<Walker> make_walker(const std::filesystem::path& start, bool size_limit);

// The path below `base` with "/" separators, or the whole path when it is not below.
std::string to_slash_path(std::string_view base, std::string_view path);
void to_slash_path_into(std::string& out, std::string_view base, std::string_view path);

// The start of a walk, opened through a checked path (see Walker's second
// constructor); invalid when it cannot be opened.
Fd open_walk_start(const ToolPath& path);

// fs_list's two forms, from `folder` opened by its name or, given `checked`,
// opened through it. list_one_level throws varnel::Error with the system's text.
json::Value list_one_level(const std::filesystem::path& folder, const ToolPath* checked = nullptr);
json::Value list_tree(const std::filesystem::path& folder, uint64_t depth, size_t limit,
                      const ToolPath* checked = nullptr);

// fs_glob's blocking body (`checked` as above).
json::Value glob_files(const std::filesystem::path& root, const std::filesystem::path& path,
                       std::string_view pattern, std::optional<uint64_t> max, const ToolPath* checked = nullptr);

// The tools.
boost::asio::awaitable<json::Value> fs_list(const ToolCall& call);
boost::asio::awaitable<json::Value> fs_glob(const ToolCall& call);

}  // namespace varnel::core::tools::find
