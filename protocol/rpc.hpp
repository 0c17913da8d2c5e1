#pragma once
// Device requests (server to device, plane 1) and their answers.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "protocol/json.hpp"

namespace varnel::protocol {

struct RpcRequest {
    uint64_t id = 0;
    std::string method;
    json::Value params;  // null when the request gives none
};

struct RpcError {
    int64_t code = 0;
    std::string message;
};

// Codes the device answers with.
inline constexpr int64_t kRpcFailed = -1;
inline constexpr int64_t kRpcCancelled = -2;

struct RpcResponse {
    uint64_t id = 0;
    std::optional<json::Value> result;  // a present null is a result
    std::optional<RpcError> error;
};

// Reads one request from a plane-1 body (object or [id, method, params?]).
// Throws json::ParseError with the position suffix when the body is refused.
RpcRequest rpc_request_from_json(std::string_view body);

// Append the compact JSON of an answer / of an error to `out`.
void rpc_response_to_json(const RpcResponse& answer, std::string& out);
void rpc_error_to_json(const RpcError& error, std::string& out);

}  // namespace varnel::protocol

template <> struct varnel::json::Describe<varnel::protocol::RpcRequest> {
    using R = varnel::protocol::RpcRequest;
    static constexpr std::string_view expecting = "struct RpcRequest";
    static inline const auto fields =
        std::make_tuple(field("id", &R::id), field("method", &R::method), defaulted("params", &R::params));
};

template <> struct varnel::json::Describe<varnel::protocol::RpcError> {
    using R = varnel::protocol::RpcError;
    static constexpr std::string_view expecting = "struct RpcError";
    static inline const auto fields = std::make_tuple(field("code", &R::code), field("message", &R::message));
};

template <> struct varnel::json::Describe<varnel::protocol::RpcResponse> {
    using R = varnel::protocol::RpcResponse;
    static constexpr std::string_view expecting = "struct RpcResponse";
    static inline const auto fields =
        std::make_tuple(field("id", &R::id), field("result", &R::result), field("error", &R::error));
};
