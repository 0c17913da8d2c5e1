#pragma once
// The ordered parallel run of a search: the files the walk reaches are read
// and searched on the walk's shared threads (find.hpp), ahead of the answer
// by at most 8192 files and about 8 MiB of waiting results, while the calling
// thread takes each file's result in walk order.
#include <atomic>
#include <functional>
#include <string_view>

#include "core/tools/find/file_scan.hpp"
#include "core/tools/find/find.hpp"
#include "core/tools/find/glob.hpp"

namespace varnel::core::inline tools::inline find {

// Blocking, on the calling thread. `walker` has already delivered its start
// entry (a folder); `glob`, when set, must match a file's path below `root`.
// `take` gets each scanned or unscanned file in walk order and returns false
// to stop; no shared thread is inside the walk once this returns. Once
// `cancelled` (when given) reads true the run stops without taking the rest.
void run_ordered(const Job& job, Walker& walker, std::string_view root, const GlobProgram* glob,
                 const std::atomic<bool>* cancelled,
                 const std::function<bool(std::string_view rel, FileResult& result)>& take);

}  // namespace varnel::core::tools::find
