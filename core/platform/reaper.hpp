#pragma once
// Process groups are reaped whole.
//
// From its first `ChildProcess::spawn` on, this process is the subreaper of
// what it starts, so a member of a group that outlives its parent (a job's
// `cmd &` once the shell is killed) becomes our child instead of the
// system's. A reaper of ours, on a thread of its own, reaps such members when
// they end. It takes only processes of groups that `ChildProcess::spawn`
// started or that were handed to `adopt_process_group`, never a leader before
// its `ChildProcess` has reaped it, and no other child of this process: code
// that starts children by other means (GLib, tests) keeps their exit status
// for its own waits.
//
// A `ChildProcess` destroyed before its work was settled kills its group and
// waits for the whole group on the blocking pool; a caller that kills a group
// itself waits with `wait_group_gone`.
#include <sys/types.h>

#include <chrono>

namespace varnel::core::inline platform {

// Watches a group this process did not start through ChildProcess (a
// detached program that left our session): once we are a subreaper, its
// processes that end as our children are reaped within a second. Any thread.
void adopt_process_group(pid_t pgid);

// Blocks until no process of the group `pgid` is left, reaping those that end
// as our children, or until `bound` passes; true when the group is gone. For
// the blocking pool, after the group was killed and its leader reaped (until
// its ChildProcess reaps the leader, the group is never gone).
bool wait_group_gone(pid_t pgid, std::chrono::steady_clock::duration bound);

}  // namespace varnel::core::platform
