#pragma once
// Git for the window: a conversation of its own in a fresh worktree beside
// the repository that holds a project folder.
//
// Threads: coroutines on the runtime; git is waited for without holding a
// thread, folder checks go to the blocking pool. Any number at once.
#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <string>
#include <vector>

namespace varnel::core::inline session {

// Runs `git` (found on PATH) with `args`, standard input on /dev/null. Gives
// its standard output, lossily decoded and trimmed of Unicode white space.
// Throws varnel::Error: "git is not available on this computer: {}" when git
// cannot be started; on a non-zero exit git's standard error, decoded and
// trimmed the same way, as the whole text (which may be empty).
boost::asio::awaitable<std::string> run_git(std::vector<std::string> args);

// Whole seconds from 2020-01-01T00:00:00Z to `now` in base 36 ("0" before
// then): 2026-01-01 gives "34r9c0".
std::string worktree_id(std::chrono::system_clock::time_point now);

// Adds a worktree of the repository holding the project folder `root`, on the
// new branch "quarn/{suffix}" in the folder "{repo}-quarn-{suffix}" beside
// the repository's top folder, and gives that folder's canonical path. The
// suffix is the id of `now`, or the id and "-1", "-2", … while a folder of
// that name exists. Throws varnel::Error: the folder check's texts, "{} is
// not in a Git repository" (root as passed; also when git is missing), "the
// repository has no parent folder", git's own text when adding fails, the
// system's text when the new folder cannot be canonicalised.
boost::asio::awaitable<std::string> create_worktree(std::string root, std::chrono::system_clock::time_point now);

}  // namespace varnel::core::session
