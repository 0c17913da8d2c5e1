#pragma once
// Byte scans at memory speed: newline counts for fs_read's line totals and
// the search's line numbers, and ASCII runs for the UTF-8 check of whole
// files. Thread-safe; AVX2 is used where the CPU has it.
#include <cstddef>
#include <cstdint>

namespace varnel::core::inline tools {

size_t count_newlines(const char* p, size_t n);

// The offset just past the k-th newline of p[0, n) (k >= 1); when there are
// fewer, n. `found` gets how many newlines were passed (k, or fewer at n).
size_t skip_newlines(const char* p, size_t n, uint64_t k, uint64_t& found);

// The length of the run of bytes below 0x80 that p[0, n) starts with.
size_t ascii_prefix(const char* p, size_t n);

}  // namespace varnel::core::tools
