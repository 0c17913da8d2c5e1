// Decodes arbitrary messages; whatever decodes must survive a round trip
// through both compressors.
#include <cstdlib>
#include <string_view>

#include "protocol/frame.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace varnel::protocol;
    std::string_view bytes(reinterpret_cast<const char*>(data), size);
    auto decoded = decode_frame(bytes);
    // What zlib inflates, libdeflate inflates to the same bytes.
    if (decoded && (data[0] & 0x80)) {
        auto other = deflate_impl::libdeflate_inflate(bytes.substr(1), kInflateLimit);
        if (!other || *other != decoded->second) std::abort();
    }
    if (!decoded) return 0;
    for (bool zip : {false, true}) {
        auto again = decode_frame([&] {
            auto f = encode_frame(decoded->first, decoded->second, zip);
            return std::string(f.begin(), f.end());
        }());
        if (!again || *again != *decoded) std::abort();
    }
    return 0;
}
