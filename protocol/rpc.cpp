/*
 * Binds the RPC records to the generic JSON reader and writer, which work from the field
 * descriptions in the header.
 */
#include "protocol/rpc.hpp"

namespace varnel::protocol {

RpcRequest rpc_request_from_json(std::string_view body) { return json::record_from_text<RpcRequest>(body); }

void rpc_error_to_json(const RpcError& error, std::string& out) { json::write_record(out, error); }

void rpc_response_to_json(const RpcResponse& answer, std::string& out) { json::write_record(out, answer); }

}  // namespace varnel::protocol
