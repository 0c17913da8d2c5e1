// Reads arbitrary plane-1 bodies as requests; an accepted request written
// back as an answer's result must read back as the same JSON.
#include <cstdlib>
#include <string_view>

#include "protocol/rpc.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace varnel;
    std::string_view body(reinterpret_cast<const char*>(data), size);
    protocol::RpcRequest req;
    try {
        req = protocol::rpc_request_from_json(body);
    } catch (const json::ParseError& e) {
        if (!e.has_position()) std::abort();  // every refusal names where reading stopped
        return 0;
    }
    protocol::RpcResponse answer{req.id, req.params, std::nullopt};
    std::string out;
    protocol::rpc_response_to_json(answer, out);
    json::Value back = json::parse(out);
    const json::Value* id = back.get("id");
    const json::Value* result = back.get("result");
    if (!id || !id->is_uint() || id->as_uint() != req.id || !result || !(*result == req.params)) std::abort();
    return 0;
}
