#pragma once
// Generated GBK and Windows-1252 tables (core/tools/text_tables.cpp).
//
// Threads: any thread; the tables are constant data.
#include <cstddef>
#include <cstdint>

namespace varnel::core::inline tools::tables {

struct GbkRange {
    uint32_t pointer;
    uint32_t code_point;
};

extern const uint16_t kWindows1252High[128];
extern const char kGbkIndexHex[];  // 23940 entries of four hex digits
extern const GbkRange kGbkRanges[];
extern const size_t kGbkRangeCount;

}  // namespace varnel::core::tools::tables
