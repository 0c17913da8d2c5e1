// Reads arbitrary JSON as a client message. A refusal must be a clean
// positionless error; an accepted message must write a normal form that reads
// back as the same message and writes the same text again.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "protocol/client_msg.hpp"

using namespace varnel;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    json::Value value;
    try {
        value = json::parse(std::string_view(reinterpret_cast<const char*>(data), size));
    } catch (const json::ParseError&) {
        return 0;
    }
    protocol::ClientMsg msg;
    try {
        msg = protocol::client_msg_from_json(std::move(value));
    } catch (const json::ParseError& e) {
        if (e.has_position()) std::abort();
        return 0;
    }
    std::string once = protocol::client_msg_to_string(msg);
    protocol::ClientMsg again = protocol::client_msg_from_json(json::parse(once));
    if (!(again == msg)) std::abort();
    if (protocol::client_msg_to_string(again) != once) std::abort();
    return 0;
}
