// Feeds arbitrary bytes to the HTTP answer reader, in pieces of a size the
// input chooses and whole. It must never crash or read out of bounds. (The
// outcomes may differ: an event stream is searched after every piece, so a
// line that is an answer while it is cut short may stop being one.)
#include <cstdint>
#include <string>
#include <string_view>

#include "protocol/error.hpp"
#include "protocol/http_answer.hpp"

using namespace varnel;

namespace {

std::string outcome(std::string_view bytes, size_t piece, std::optional<uint64_t> id) {
    protocol::HttpAnswerReader r("http://127.0.0.1/", id, nullptr, 4096);
    try {
        bool done = false;
        for (size_t at = 0; at < bytes.size() && !done; at += piece) done = r.feed(bytes.substr(at, piece));
        if (!done) r.feed({});
        return json::to_string(r.answer());
    } catch (const Error& e) {
        return std::string("error: ") + e.what();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    size_t piece = data[0] % 16 + 1;
    std::optional<uint64_t> id;
    if (data[1] & 1) id = data[1] >> 1;
    std::string_view bytes(reinterpret_cast<const char*>(data) + 2, size - 2);
    outcome(bytes, piece, id);
    outcome(bytes, bytes.size() + 1, id);
    return 0;
}
