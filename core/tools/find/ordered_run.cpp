#include "core/tools/find/ordered_run.hpp"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "core/tools/find/walk_share.hpp"

namespace varnel::core {

namespace {

struct Item {
    const char* full;
    uint32_t full_len;
    const char* rel;
    uint32_t rel_len;
    std::atomic<uint8_t> state{0};  // 0 waiting, 1 taken, 2 done
    FileResult result;
};

constexpr size_t kBlockItems = 4096;
constexpr size_t kMaxBlocks = 1 << 16;
constexpr uint64_t kWindow = 8192;  // files read ahead of the ordered results

class Run : public WalkHelper {
public:
    Run(const Job& job, const Walker& files, WalkShare& w)
        : job_(job), files_(files), walker_(w), blocks_(new std::unique_ptr<Item[]>[kMaxBlocks]) {}

    Item& at(uint64_t i) { return blocks_[i / kBlockItems][i % kBlockItems]; }

    // Adds a file; only the consumer calls this.
    bool push(std::string_view full, std::string_view rel) {
        uint64_t i = count_;
        if (i / kBlockItems >= kMaxBlocks) return false;
        if (i % kBlockItems == 0) blocks_[i / kBlockItems].reset(new Item[kBlockItems]);
        Item& it = at(i);
        it.full = store(full);
        it.full_len = static_cast<uint32_t>(full.size());
        it.rel = store(rel);
        it.rel_len = static_cast<uint32_t>(rel.size());
        ++count_;
        return true;
    }
    void publish() {
        if (published_.load(std::memory_order_relaxed) == count_) return;
        published_.store(count_, std::memory_order_seq_cst);
        walker_.notify_workers();
    }

    bool run_one() override {
        uint64_t i = next_claim_.load();
        while (true) {
            if (stop_.load(std::memory_order_relaxed)) return false;
            if (i >= published_.load(std::memory_order_seq_cst) || i >= collected_.load() + kWindow) return false;
            if (next_claim_.compare_exchange_weak(i, i + 1)) break;
        }
        take(i);
        return true;
    }

    bool take(uint64_t i) {
        Item& it = at(i);
        uint8_t expect = 0;
        if (!it.state.compare_exchange_strong(expect, 1)) return false;
        search_one_file(job_, files_, it.full, it.result);
        it.state.store(2, std::memory_order_seq_cst);
        // The consumer only ever waits for the item at the head.
        if (i == collected_.load(std::memory_order_seq_cst)) walker_.notify_consumer();
        return true;
    }

    void stop() { stop_.store(true); }
    std::atomic<uint64_t> collected_{0};

private:
    const char* store(std::string_view s) {
        if (arena_.empty() || arena_used_ + s.size() + 1 > arena_cap_) {
            arena_cap_ = std::max<size_t>(1 << 20, s.size() + 1);
            arena_.emplace_back(new char[arena_cap_]);
            arena_used_ = 0;
        }
        char* p = arena_.back().get() + arena_used_;
        memcpy(p, s.data(), s.size());
        p[s.size()] = 0;
        arena_used_ += s.size() + 1;
        return p;
    }

    const Job& job_;
    const Walker& files_;  // opens the files beneath the walk's start
    WalkShare& walker_;
    std::unique_ptr<std::unique_ptr<Item[]>[]> blocks_;
    uint64_t count_ = 0;
    std::atomic<uint64_t> published_{0};
    std::atomic<uint64_t> next_claim_{0};
    std::atomic<bool> stop_{false};
    std::vector<std::unique_ptr<char[]>> arena_;
    size_t arena_used_ = 0, arena_cap_ = 0;
};


}  // namespace

void run_ordered(const Job& job, Walker& walker, std::string_view root, const GlobProgram* glob,
                 const std::atomic<bool>* cancelled,
                 const std::function<bool(std::string_view rel, FileResult& result)>& take) {
    WalkShare share(walker);
    Run run(job, walker, share);
    share.set_helper(&run);
    // The walker's threads may be inside a file of `run` when the answer is
    // full: they are stopped and joined before `run` goes away.
    struct Quiesce {
        Walker& w;
        ~Quiesce() { w.shutdown(); }
    } quiesce{walker};
    WalkEntry e;
    std::string rel;
    uint64_t published = 0, collected = 0;
    bool walk_done = false;
    while (true) {
        if (cancelled && cancelled->load(std::memory_order_relaxed)) break;
        bool progress = false;
        // Hand out the files the walk has reached.
        for (int k = 0; k < 256 && !walk_done; ++k) {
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
            if (!run.push(e.path, rel)) {
                walk_done = true;  // more files than any answer could cover
                break;
            }
            ++published;
        }
        run.publish();
        // Take results in order.
        while (collected < published) {
            Item& it = run.at(collected);
            uint8_t st = it.state.load(std::memory_order_acquire);
            if (st == 0) {
                run.take(collected);
                st = it.state.load(std::memory_order_acquire);
            }
            if (st != 2) break;
            bool go = take(std::string_view(it.rel, it.rel_len), it.result);
            it.result.hits.reset();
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
            if (!(collected < published && run.at(collected).state.load() == 2)) share.wait_consumer(gen);
        }
        share.notify_workers();
    }
    run.stop();
}

}  // namespace varnel::core
