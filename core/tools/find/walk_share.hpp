#pragma once
// Lends the threads working on a walk to the search: between folders they
// run the search's file reads, and the consumer takes entries without
// waiting on them. Only the ordered search run uses this; everyone else walks with next().
#include <cstdint>

#include "core/tools/find/find.hpp"

namespace varnel::core::inline tools::inline find {

// Work that the walk's threads run while no folder waits to be read, on
// several threads at once.
class WalkHelper {
public:
    virtual ~WalkHelper() = default;
    // Does one piece of work; false when there is nothing to do right now.
    virtual bool run_one() = 0;
};

// All calls but notify_consumer() and notify_workers() are the consumer's
// (the thread that walks); the walker must outlive this.
class WalkShare {
public:
    explicit WalkShare(Walker& w) : w_(w) {}

    // As Walker::next() but never waits on another thread: 1 an entry, 0 not ready yet, -1 end.
    int try_next(WalkEntry& e) { return w_.try_next(e); }
    // Clearing the helper waits until no worker is still inside it, so the
    // caller may destroy it right after.
    void set_helper(WalkHelper* h) { w_.set_helper(h); }
    // Wakes idle threads to look for helper work.
    void notify_workers() { w_.notify_workers(); }
    // Wakes the consumer out of wait_consumer().
    void notify_consumer() { w_.notify_consumer(); }
    // Blocks the consumer until a folder is read or notify_consumer() is
    // called after consumer_gen() returned `seen_gen`.
    void wait_consumer(uint64_t seen_gen) { w_.wait_consumer(seen_gen); }
    uint64_t consumer_gen() const { return w_.consumer_gen(); }

private:
    Walker& w_;
};

}  // namespace varnel::core::tools::find
