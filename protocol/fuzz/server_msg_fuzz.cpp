// Feeds arbitrary bytes to the server-message reader. A refusal must be a
// ParseError; a message it accepts must show a debug text and write JSON
// that reads back to the same message.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "protocol/server_msg.hpp"

using namespace varnel::protocol;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view body(reinterpret_cast<const char*>(data), size);
    ServerMsg m;
    try {
        m = server_msg_from_json(body);
    } catch (const varnel::json::ParseError&) {
        return 0;
    }
    std::string debug = server_msg_debug(m);
    ServerMsg again = server_msg_from_json(server_msg_to_json(m));
    if (again.index() != m.index() || server_msg_debug(again) != debug) std::abort();
    return 0;
}
