#pragma once
// One file's part of a search: read it, find its matching lines, and keep
// what the answer needs of them (a count, or the planned lines' texts).
// Callable from any thread; each thread keeps its own matcher and buffers.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/tools/find/find.hpp"
#include "core/tools/find/matcher.hpp"

namespace varnel::core::inline tools::inline find {

enum class Mode : uint8_t { Content, Files, Count };

struct Record {
    uint64_t line;
    bool ctx;
    std::string text;
};

struct Hits {
    std::vector<Record> records;
    std::vector<uint32_t> block_starts;  // index into records of each matching line's block
};

struct FileResult {
    bool scanned = false;
    uint64_t n = 0;  // matching lines (exact in count mode; at least the truth's min with 1 in files mode)
    std::unique_ptr<Hits> hits;
};

// Numbers every search, so a thread's cached matcher is never taken for a
// later search whose Job happens to reuse the same address.
uint64_t next_job_id();

struct Job {
    Mode mode;
    uint64_t limit;
    uint64_t context;
    Compiled compiled;
    uint64_t id = next_job_id();
};

// Searches a file `w` found, opened beneath its start: files above
// kSearchSizeLimit, files that cannot be read and files holding a zero byte
// leave `r` unscanned.
void search_one_file(const Job& job, const Walker& w, const char* path, FileResult& r);

// A file named as the search path may be of any size: it is searched from
// the open `fd` in pieces of whole lines, never read whole.
void search_stream(const Job& job, int fd, FileResult& r);

}  // namespace varnel::core::tools::find
