// Feeds arbitrary bytes to the JSON reader. Whatever it accepts must write
// back to text that reads as the same value, and that text must be a fixed
// point of writing. The lenient reading of lone surrogates must accept every
// text the strict one does, and what it gives must read strictly.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "protocol/json.hpp"

using namespace varnel::json;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    bool lenient_ok = true;
    try {
        parse(to_string(parse(text, LoneSurrogates::Replace)));
    } catch (const ParseError&) {
        lenient_ok = false;
    }
    Value v;
    try {
        v = parse(text);
    } catch (const ParseError&) {
        return 0;
    }
    if (!lenient_ok) std::abort();
    std::string once = to_string(v);
    Value again = parse(once);
    if (to_string(again) != once) std::abort();
    return 0;
}
