#include "core/tools/find/search.hpp"

#include <algorithm>
#include <functional>
#include <thread>

#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/this_coro.hpp>

#include "core/tools/find/file_scan.hpp"
#include "core/tools/find/find.hpp"
#include "core/tools/find/glob.hpp"
#include "core/tools/find/ordered_run.hpp"
#include "core/tools/paths.hpp"
#include "core/base/runtime.hpp"
#include "protocol/utf8.hpp"
#include "core/tools/tools.hpp"
#include "protocol/error.hpp"

namespace varnel::core::inline tools::inline find {

// ------------------------------------------------------------------ text helpers

std::string clip_match_text(std::string_view line) {
    // Trailing white space goes, one scalar at a time from the end.
    while (!line.empty()) {
        size_t k = line.size() - 1;
        while (k > 0 && (static_cast<unsigned char>(line[k]) & 0xC0) == 0x80 && line.size() - k < 4) --k;
        size_t j = k;
        uint32_t c = protocol::decode_utf8(line, j);
        if (j != line.size()) break;  // a broken sequence is not white space
        if (!protocol::is_unicode_space(c)) break;
        line.remove_suffix(line.size() - k);
    }
    size_t i = 0, count = 0;
    while (i < line.size() && count < 300) {
        protocol::decode_utf8(line, i);
        ++count;
    }
    if (i >= line.size()) return std::string(line);
    std::string out(line.substr(0, i));
    out += "\xE2\x80\xA6";
    return out;
}

// ------------------------------------------------------------------ the answer

namespace {

struct Output {
    const Job& job;
    json::Array files, counts, matches;
    uint64_t files_scanned = 0, total = 0;
    bool truncated = false;

    // Takes one file's result in walk order; false stops the search.
    bool take(std::string_view rel, FileResult& r) {
        if (!r.scanned) return true;
        ++files_scanned;
        total += r.n;
        if (job.mode == Mode::Files) {
            if (r.n == 0) return true;
            if (files.size() >= job.limit) return stop();
            files.emplace_back(std::string(rel));
            return true;
        }
        if (job.mode == Mode::Count) {
            if (r.n == 0) return true;
            if (counts.size() >= job.limit) return stop();
            json::Object o;
            o.set("count", json::Value(r.n));
            o.set("path", std::string(rel));
            counts.emplace_back(std::move(o));
            return true;
        }
        if (!r.hits) return true;
        Hits& h = *r.hits;
        for (size_t b = 0; b < h.block_starts.size(); ++b) {
            if (matches.size() >= job.limit) return stop();
            size_t from = h.block_starts[b];
            size_t to = b + 1 < h.block_starts.size() ? h.block_starts[b + 1] : h.records.size();
            for (size_t k = from; k < to; ++k) {
                json::Object o;
                if (h.records[k].ctx) o.set("ctx", true);
                o.set("line", json::Value(h.records[k].line));
                o.set("path", std::string(rel));
                o.set("text", std::move(h.records[k].text));
                matches.emplace_back(std::move(o));
            }
        }
        return true;
    }
    bool stop() {
        truncated = true;
        return false;
    }
    json::Value build() {
        json::Object o;
        if (job.mode == Mode::Files) {
            o.set("files", std::move(files));
        } else if (job.mode == Mode::Count) {
            o.set("counts", std::move(counts));
            o.set("total", json::Value(total));
        } else {
            o.set("matches", std::move(matches));
        }
        o.set("files_scanned", json::Value(files_scanned));
        if (truncated) o.set("truncated", true);
        return o;
    }
};


}  // namespace

json::Value search_files(const SearchParams& p) {
    if (p.pattern.empty()) throw Error("pattern must not be empty");
    Job job;
    job.compiled = compile_search(p.pattern, p.literal, p.ignore_case);
    std::optional<GlobProgram> glob;
    if (p.glob && !protocol::trim_unicode_space(*p.glob).empty()) glob = glob_matcher(*p.glob);
    job.mode = p.mode == "files" ? Mode::Files : p.mode == "count" ? Mode::Count : Mode::Content;
    job.limit = std::clamp<uint64_t>(p.max.value_or(p.mode == "content" ? 100 : 500), 1, 1000);
    job.context = std::min<uint64_t>(p.context, 10);

    std::string root = p.root.lexically_normal().string();
    Output out{job};
    WalkConfig cfg;
    cfg.skip_hidden = true;
    cfg.filter = WalkFilter::SkipBuildDirs;
    cfg.size_limit = 0;  // checked when each file is opened, which saves a stat per file
    // Twice the cores: with a cold page cache the readers mostly wait on the
    // disk, and more reads in flight measured about twice as fast.
    unsigned hw = std::max(1u, std::thread::hardware_concurrency());
    cfg.threads = p.threads ? p.threads : std::min(2 * hw, 32u);
    // A checked start is opened only through its check, never again by name.
    auto owned = p.checked ? std::make_unique<Walker>(p.path, open_walk_start(*p.checked), cfg)
                           : std::make_unique<Walker>(p.path, cfg);
    Walker& walker = *owned;
    WalkEntry e;

    // The start entry: a file named as the path is searched whatever its size.
    if (walker.next(e) && e.depth == 0) {
        if (e.is_file()) {
            std::string rel;
            to_slash_path_into(rel, root, e.path);
            if (!glob || glob->matches(rel)) {
                FileResult r;
                search_stream(job, walker.start_fd(), r);
                out.take(rel, r);
            }
            return out.build();
        }
    }

    run_ordered(job, walker, root, glob ? &*glob : nullptr, p.cancelled,
                [&out](std::string_view rel, FileResult& r) { return out.take(rel, r); });
    return out.build();
}

// ------------------------------------------------------------------ the tool

boost::asio::awaitable<json::Value> fs_search(const ToolCall& call) {
    // A cancelled call (or a dropped session) stops the walk and the scans
    // instead of leaving them to run to the end on every core.
    auto cancelled = std::make_shared<std::atomic<bool>>(false);
    auto cs = co_await boost::asio::this_coro::cancellation_state;
    struct Watch {
        boost::asio::cancellation_slot slot;
        ~Watch() {
            if (slot.is_connected()) slot.clear();
        }
    } watch{cs.slot()};
    if (watch.slot.is_connected())
        watch.slot.assign([cancelled](boost::asio::cancellation_type) { cancelled->store(true); });
    if (cs.cancelled() != boost::asio::cancellation_type::none) cancelled->store(true);

    // The path check reads the file system: it runs on the blocking pool too.
    std::function<json::Value()> work = [&call, cancelled] {
        const json::Value& a = call.arguments;
        SearchParams p;
        p.checked = ToolPath::resolve(call, opt_str_arg(a, "path").value_or("."), false);
        p.path = p.checked->path();
        p.pattern = require_str_arg(a, "pattern");
        p.literal = bool_arg(a, "literal");
        p.ignore_case = bool_arg(a, "ignore_case");
        p.glob = opt_str_arg(a, "glob");
        p.context = std::min<uint64_t>(u64_arg(a, "context").value_or(0), 10);
        p.mode = opt_str_arg(a, "mode").value_or("content");
        p.max = u64_arg(a, "max");
        p.root = call.root;
        p.cancelled = cancelled.get();
        return search_files(p);
    };
    json::Value out = co_await run_blocking(std::move(work));
    co_return out;
}

}  // namespace varnel::core::tools::find
