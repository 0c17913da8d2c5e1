#include "core/tools/find/ordered_run.hpp"

#include <atomic>
#include <memory>
#include <string>

#include "core/tools/find/walk_share.hpp"

namespace varnel::core::inline tools::inline find {

namespace {

// Files the walk has reached, waiting for or holding their result: a ring
// whose slots (and their path bytes) are reused once the consumer has taken
// them, so a run holds at most kRing files whatever the tree's size.
constexpr uint64_t kRing = 8192;
// Results waiting ahead of the consumer: past this, scanners claim no file but
// the head, which is always searched so the run never stalls. Each scanner
// may still finish the file it holds, so at most this plus one file's kept
// records per thread (see drop_unusable) is held.
constexpr size_t kHeldBytes = 8 << 20;

struct Slot {
    // The file's place in walk order times 4 plus its state (0 waiting,
    // 1 being searched, 2 done): a scanner that claimed a place late finds
    // another tag there and leaves the slot's next file alone.
    std::atomic<uint64_t> tag{0};
    std::string full, rel;
    FileResult result;
    size_t bytes = 0;  // what result holds, counted against kHeldBytes
};

constexpr uint64_t tag_of(uint64_t i, uint64_t state) { return i * 4 + state; }

// The answer writes a file's next block only while it holds fewer than
// job.limit records, so no record from the first block that starts at
// job.limit or later within the file is ever written. That block is kept,
// empty, so the answer still stops at it as before.
void drop_unusable(Hits& h, uint64_t limit) {
    for (size_t b = 0; b < h.block_starts.size(); ++b) {
        if (h.block_starts[b] < limit) continue;
        h.records.erase(h.records.begin() + h.block_starts[b], h.records.end());
        h.records.shrink_to_fit();
        h.block_starts.resize(b + 1);
        return;
    }
}

size_t held_bytes(const Hits& h) {
    size_t n = sizeof(Hits) + h.records.capacity() * sizeof(Record) + h.block_starts.capacity() * sizeof(uint32_t);
    for (const Record& r : h.records) n += r.text.capacity();
    return n;
}

class Run : public WalkHelper {
public:
    Run(const Job& job, const Walker& files, WalkShare& w)
        : job_(job), files_(files), walker_(w), slots_(new Slot[kRing]) {}

    Slot& slot(uint64_t i) { return slots_[i % kRing]; }

    // The consumer's: whether a file can be added, and adding it.
    bool full() const { return count_ == collected_.load(std::memory_order_relaxed) + kRing; }
    void push(std::string_view full, std::string_view rel) {
        uint64_t i = count_++;
        Slot& s = slot(i);
        s.full.assign(full);
        s.rel.assign(rel);
        s.tag.store(tag_of(i, 0), std::memory_order_release);
    }
    void publish() {
        if (published_.load(std::memory_order_relaxed) == count_) return;
        published_.store(count_, std::memory_order_seq_cst);
        walker_.notify_workers();
    }
    // Frees a taken result and the slot's place in the budget.
    void release(Slot& s) {
        s.result.hits.reset();
        s.result.scanned = false;
        s.result.n = 0;
        held_.fetch_sub(s.bytes, std::memory_order_relaxed);
        s.bytes = 0;
    }

    bool run_one() override {
        uint64_t i = next_claim_.load();
        while (true) {
            if (stop_.load(std::memory_order_relaxed)) return false;
            if (i >= published_.load(std::memory_order_seq_cst)) return false;
            if (i > collected_.load() && held_.load(std::memory_order_relaxed) > kHeldBytes) return false;
            if (next_claim_.compare_exchange_weak(i, i + 1)) break;
        }
        take(i);
        return true;
    }

    bool take(uint64_t i) {
        Slot& s = slot(i);
        uint64_t expect = tag_of(i, 0);
        if (!s.tag.compare_exchange_strong(expect, tag_of(i, 1))) return false;
        search_one_file(job_, files_, s.full.c_str(), s.result);
        if (s.result.hits) {
            drop_unusable(*s.result.hits, job_.limit);
            s.bytes = held_bytes(*s.result.hits);
            held_.fetch_add(s.bytes, std::memory_order_relaxed);
        }
        s.tag.store(tag_of(i, 2), std::memory_order_seq_cst);
        // The consumer only ever waits for the file at the head.
        if (i == collected_.load(std::memory_order_seq_cst)) walker_.notify_consumer();
        return true;
    }

    void stop() { stop_.store(true); }
    std::atomic<uint64_t> collected_{0};

private:
    const Job& job_;
    const Walker& files_;  // opens the files beneath the walk's start
    WalkShare& walker_;
    std::unique_ptr<Slot[]> slots_;
    uint64_t count_ = 0;
    std::atomic<uint64_t> published_{0};
    std::atomic<uint64_t> next_claim_{0};
    std::atomic<size_t> held_{0};
    std::atomic<bool> stop_{false};
};

}  // namespace

void run_ordered(const Job& job, Walker& walker, std::string_view root, const GlobProgram* glob,
                 const std::atomic<bool>* cancelled,
                 const std::function<bool(std::string_view rel, FileResult& result)>& take) {
    WalkShare share(walker);
    Run run(job, walker, share);
    share.set_helper(&run);
    // The shared threads may be inside a file of `run` when the answer is
    // full: they leave the walk before `run` goes away.
    struct Quiesce {
        Walker& w;
        WalkShare& share;
        ~Quiesce() {
            w.shutdown();
            share.set_helper(nullptr);
        }
    } quiesce{walker, share};
    WalkEntry e;
    std::string rel;
    uint64_t published = 0, collected = 0;
    bool walk_done = false;
    while (true) {
        if (cancelled && cancelled->load(std::memory_order_relaxed)) break;
        bool progress = false;
        // Hand out the files the walk has reached, as far as the ring has room.
        for (int k = 0; k < 256 && !walk_done && !run.full(); ++k) {
            int got = share.try_next(e);
            if (got == 0) break;
            if (got < 0) {
                walk_done = true;
                break;
            }
            progress = true;
            if (!e.is_file()) continue;
            to_slash_path_into(rel, root, e.path);
            if (glob && !glob->matches(rel)) continue;
            run.push(e.path, rel);
            ++published;
        }
        run.publish();
        // Take results in order.
        while (collected < published) {
            Slot& s = run.slot(collected);
            uint64_t tag = s.tag.load(std::memory_order_acquire);
            if (tag == tag_of(collected, 0)) {
                run.take(collected);
                tag = s.tag.load(std::memory_order_acquire);
            }
            if (tag != tag_of(collected, 2)) break;
            bool go = take(s.rel, s.result);
            run.release(s);
            ++collected;
            run.collected_.store(collected, std::memory_order_seq_cst);
            progress = true;
            if (!go) {
                run.stop();
                return;
            }
        }
        if (walk_done && collected == published) break;
        if (!progress) {
            uint64_t gen = share.consumer_gen();
            // The next folder may be unclaimed (try_next reads it itself) or
            // the head file still being searched: wait for either.
            if (!(collected < published && run.slot(collected).tag.load() == tag_of(collected, 2)))
                share.wait_consumer(gen);
        }
        share.notify_workers();
    }
    run.stop();
}

}  // namespace varnel::core::tools::find
