/*
 * Gives a project folder a Git worktree and branch of its own, named after the current time.
 * create_worktree checks the folder, asks git for the top of the repository, picks an unused name
 * beside it, has git add the worktree and resolves the new path. Each step uses the result of
 * those before it, and an error ends the sequence there. The git calls go through run_git, while
 * the file system checks run as blocking jobs.
 */
#include "core/session/worktree.hpp"

#include <sys/stat.h>

#include <boost/asio/this_coro.hpp>

#include "core/base/runtime.hpp"
#include "core/platform/os_error.hpp"
#include "core/platform/process.hpp"
#include "core/session/project_folders.hpp"
#include "core/tools/find/find.hpp"
#include "protocol/error.hpp"
#include "protocol/utf8.hpp"

namespace varnel::core::inline session {

namespace asio = boost::asio;

namespace {

constexpr int64_t kWorktreeEpoch = 1577836800;  // 2020-01-01T00:00:00Z

std::string trimmed_text(std::string_view bytes) {
    return std::string(protocol::trim_unicode_space(protocol::lossy_utf8(bytes)));
}

}  // namespace

asio::awaitable<std::string> run_git(std::vector<std::string> args) {
    SpawnOptions options;
    options.argv.reserve(args.size() + 1);
    options.argv.push_back("git");
    for (auto& a : args) options.argv.push_back(std::move(a));
    // A git command that tries to read its input meets end of file instead of waiting for an
    // answer.
    options.stdin_mode = Stdio::Null;

    auto ex = co_await asio::this_coro::executor;
    // Optional so that the child can be built inside the try yet outlive it; only a failed start
    // gets the "not available" text.
    std::optional<ChildProcess> child;
    try {
        child.emplace(ChildProcess::spawn(ex, options));
    } catch (const Error& e) {
        throw Error("git is not available on this computer: " + e.message());
    }
    RunOptions run;  // named: GCC 12 destroys a temporary in a co_await expression twice
    RunOutcome outcome = co_await run_to_end(*child, std::move(run));
    if (outcome.code != 0) throw Error(trimmed_text(outcome.err));
    co_return trimmed_text(outcome.out);
}

std::string worktree_id(std::chrono::system_clock::time_point now) {
    int64_t seconds = std::chrono::duration_cast<std::chrono::seconds>(now.time_since_epoch()).count();
    // Clamped before the cast, since a negative difference would become a huge unsigned number.
    uint64_t n = seconds > kWorktreeEpoch ? static_cast<uint64_t>(seconds - kWorktreeEpoch) : 0;
    static constexpr char kDigits[] = "0123456789abcdefghijklmnopqrstuvwxyz";
    std::string out;
    // Runs at least once, so 0 gives "0". Digits come lowest first and go in at the front: 71
    // gives "z" (35), then 1, so "1z".
    do {
        out.insert(out.begin(), kDigits[n % 36]);
        n /= 36;
    } while (n != 0);
    return out;
}

asio::awaitable<std::string> create_worktree(std::string root, std::chrono::system_clock::time_point now) {
    auto check = [root] { return check_project_folder(root).string(); };
    std::string folder = co_await run_blocking(std::move(check));

    std::string top;
    try {
        // Named: GCC 12 cannot build a braced list inside a co_await expression.
        std::vector<std::string> args{"-C", folder, "rev-parse", "--show-toplevel"};
        top = co_await run_git(std::move(args));
    } catch (const Error&) {
        // git's own words (or its absence) say less than this to the user.
        throw Error(root + " is not in a Git repository");
    }
    const std::string id = worktree_id(now);

    std::string_view trimmed = top;
    while (trimmed.size() > 1 && trimmed.back() == '/') trimmed.remove_suffix(1);
    // "/srv/app" splits into parent "/srv" and name "app"; "/app" has its slash at 0 and so the
    // parent "/". For "/" itself the name is empty, which is refused below.
    size_t slash = trimmed.rfind('/');
    std::string_view last = slash == std::string_view::npos ? trimmed : trimmed.substr(slash + 1);
    const std::string repo = last.empty() ? "repo" : std::string(last);
    if (slash == std::string_view::npos || last.empty()) throw Error("the repository has no parent folder");
    const std::string parent = slash == 0 ? "/" : std::string(trimmed.substr(0, slash));

    auto choose = [parent, repo, id] {
        for (uint64_t n = 0;; ++n) {
            std::string suffix = n == 0 ? id : id + "-" + std::to_string(n);
            // The root parent is written as nothing here, or the path would start with two
            // slashes.
            std::string path = (parent == "/" ? "" : parent) + "/" + repo + "-quarn-" + suffix;
            struct stat st;
            // A file of that name counts as taken just as a folder does; the next try then adds
            // "-1", "-2" and so on to the id.
            if (::stat(path.c_str(), &st) != 0) return std::pair{suffix, path};
        }
    };
    std::pair<std::string, std::string> chosen = co_await run_blocking(std::move(choose));
    // Both references point into `chosen`, which stays in the coroutine frame across the awaits
    // below.
    const std::string& suffix = chosen.first;
    const std::string& path = chosen.second;

    std::vector<std::string> add{"-C", top, "worktree", "add", "-b", "quarn/" + suffix, path};
    co_await run_git(std::move(add));

    // Has to follow the add, because the folder must exist before its path can be resolved.
    auto canonical = [path] {
        int err = 0;
        auto c = canonical_path(path, &err);
        if (!c) throw os_error(err);
        return *c;
    };
    co_return co_await run_blocking(std::move(canonical));
}

}  // namespace varnel::core::session
