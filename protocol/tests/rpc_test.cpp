/*
 * Checks how RPC requests are read from JSON text and how responses and errors are written to it.
 * Accepted requests are compared field by field; refused ones go through the local refusal helper,
 * which gives the error text with its line and column. Those positions are part of what is tested,
 * so a change in when the reader notices a fault shows up as a changed column. The writers append
 * to a string the caller owns.
 */
#include "protocol/rpc.hpp"

#include <gtest/gtest.h>

using namespace varnel::protocol;
using varnel::json::Value;

namespace {

// Uses message(), which includes the position, where the record tests compare bare(). A body that
// is read gives "accepted", a text no refusal case expects.
std::string refusal(std::string_view body) {
    try {
        rpc_request_from_json(body);
    } catch (const varnel::json::ParseError& e) {
        return e.message();
    }
    return "accepted";
}

// Builds arrays inside one another: depth 2 gives [[]].
std::string nested(int depth) { return std::string(depth, '[') + std::string(depth, ']'); }

}  // namespace

TEST(RpcRequest, Accepted) {
    struct Case {
        std::string body;
        uint64_t id;
        std::string method;
        Value params;
    };
    // Absent and null params both end up as a null value. The unknown jsonrpc member is skipped,
    // id 0 and an empty method are allowed, and the array form may leave out params. Ids reach the
    // uint64_t maximum. The last case sits at the nesting limit: 126 arrays inside the request
    // object make 127 levels.
    const Case cases[] = {
        {R"({"id":1,"method":"tools/list"})", 1, "tools/list", nullptr},
        {R"({"id":1,"method":"tools/list","params":null})", 1, "tools/list", nullptr},
        {R"({"method":"initialize","id":3,"jsonrpc":[1,{"a":{}}]})", 3, "initialize", nullptr},
        {" \r\n\t{\"id\":0,\"method\":\"\",\"params\":{\"b\":1,\"a\":[true]}} \n", 0, "",
         Value(varnel::json::Object{{"a", Value(varnel::json::Array{true})}, {"b", 1}})},
        {R"([7,"initialize"])", 7, "initialize", nullptr},
        {R"([18446744073709551615,"cancel",{"id":9}])", 18446744073709551615ull, "cancel",
         Value(varnel::json::Object{{"id", 9}})},
        {R"({"id":2,"method":"m\u00e9\"x","params":"s"})", 2, "m\xc3\xa9\"x", "s"},
        {R"({"id":5,"method":"m","params":)" + nested(126) + "}", 5, "m", varnel::json::parse(nested(126))},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.body);
        RpcRequest r = rpc_request_from_json(c.body);
        EXPECT_EQ(r.id, c.id);
        EXPECT_EQ(r.method, c.method);
        EXPECT_EQ(r.params, c.params);
    }
}

TEST(RpcRequest, RefusedWithTextAndPosition) {
    // Columns count from 1 and mark where the reader stood when it gave up. A missing field shows
    // only at the closing brace, so {"id":1} reports column 8. A duplicate is caught at the end of
    // its key: the second "id" fills columns 9 to 12. An array as id is refused ahead of its
    // bracket, at the colon in column 6. An id of 2^64 no longer fits an integer and is reported
    // as floating point. In the last case the 30 characters before the arrays plus 127 brackets
    // give column 157, where level 128 opens.
    const std::pair<std::string, std::string> cases[] = {
        {"{}", "missing field `id` at line 1 column 2"},
        {R"({"id":1})", "missing field `method` at line 1 column 8"},
        {R"({"params":1})", "missing field `id` at line 1 column 12"},
        {R"({"id":1,"id":2})", "duplicate field `id` at line 1 column 12"},
        // refused before the value is read, so the broken value is never met
        {R"({"method":"a","method":})", "duplicate field `method` at line 1 column 22"},
        {R"({"id":1,"method":"a","params":1,"params":[)", "duplicate field `params` at line 1 column 40"},
        {"[]", "invalid length 0, expected struct RpcRequest with 3 elements at line 1 column 2"},
        {"[7]", "invalid length 1, expected struct RpcRequest with 3 elements at line 1 column 3"},
        {R"("hi")", "invalid type: string \"hi\", expected struct RpcRequest at line 1 column 4"},
        {"12", "invalid type: integer `12`, expected struct RpcRequest at line 1 column 2"},
        {"true", "invalid type: boolean `true`, expected struct RpcRequest at line 1 column 4"},
        {"null", "invalid type: null, expected struct RpcRequest at line 1 column 4"},
        {R"({"id":-1,"method":"a"})", "invalid value: integer `-1`, expected u64 at line 1 column 8"},
        {R"({"id":1.0,"method":"a"})", "invalid type: floating point `1.0`, expected u64 at line 1 column 9"},
        {R"({"id":1e3,"method":"a"})", "invalid type: floating point `1000.0`, expected u64 at line 1 column 9"},
        {R"({"id":18446744073709551616,"method":"a"})",
         "invalid type: floating point `1.8446744073709552e+19`, expected u64 at line 1 column 26"},
        {R"({"id":"1","method":"a"})", "invalid type: string \"1\", expected u64 at line 1 column 9"},
        {R"({"id":null,"method":"a"})", "invalid type: null, expected u64 at line 1 column 10"},
        {R"({"id":[1],"method":"a"})", "invalid type: sequence, expected u64 at line 1 column 6"},
        {R"({"id":1,"method":5})", "invalid type: integer `5`, expected a string at line 1 column 18"},
        {"{\"id\":1,\n\"method\":false}", "invalid type: boolean `false`, expected a string at line 2 column 14"},
        {R"([-1,"a"])", "invalid value: integer `-1`, expected u64 at line 1 column 3"},
        {R"({"id":1,"method":"a","params":)" + nested(127) + "}", "recursion limit exceeded at line 1 column 157"},
    };
    for (const auto& [body, want] : cases) EXPECT_EQ(refusal(body), want) << body;
}

// Syntax errors carry the reader's own wording; only the position form is fixed.
TEST(RpcRequest, MalformedJsonIsRefused) {
    // Besides broken syntax, the list has an array with one element too many, extra text after a
    // complete request, and a string that isn't valid UTF-8.
    const char* bodies[] = {"",
                            " ",
                            R"({"id" 1,"method":"a"})",
                            R"({"id":1,"method":"a)",
                            R"({"id":1,"method":"\q"})",
                            R"([1,"a",null,4])",
                            R"({"id":1,"method":"a"} x)",
                            R"({"id":1,"method":"a"}{})",
                            "{\"id\":1,\"method\":\"\xff\"}"};
    for (const char* body : bodies) {
        std::string text = refusal(body);
        EXPECT_NE(text, "accepted") << body;
        EXPECT_NE(text.find(" at line 1 column "), std::string::npos) << body << " -> " << text;
    }
}

TEST(RpcResponse, Written) {
    // A null result differs from no result: Value(nullptr) writes "result":null, while
    // std::nullopt leaves the member out, and with neither result nor error only the id remains.
    // The id comes first even before "error", so the outer members aren't sorted, but the keys
    // inside a result are. Ids above the int64_t maximum have to come out unsigned.
    const std::pair<RpcResponse, std::string> cases[] = {
        {{1, Value(nullptr), std::nullopt}, R"({"id":1,"result":null})"},
        {{18446744073709551615ull, Value(varnel::json::Object{{"z", 1}, {"a", 2.0}}), std::nullopt},
         R"({"id":18446744073709551615,"result":{"a":2.0,"z":1}})"},
        {{9223372036854775808ull, std::nullopt, RpcError{kRpcCancelled, "stopped by the user"}},
         R"({"id":9223372036854775808,"error":{"code":-2,"message":"stopped by the user"}})"},
        {{4, std::nullopt, RpcError{kRpcFailed, "bad \"path\" C:\\x\n"}},
         R"({"id":4,"error":{"code":-1,"message":"bad \"path\" C:\\x\n"}})"},
        {{5, std::nullopt, std::nullopt}, R"({"id":5})"},
    };
    for (const auto& [answer, want] : cases) {
        // The text already in the string shows that the writer appends and doesn't clear what the
        // caller has collected.
        std::string out = "prefix";
        rpc_response_to_json(answer, out);
        EXPECT_EQ(out, "prefix" + want);
    }
    // An error written alone has the same form as the one inside a response.
    std::string e;
    rpc_error_to_json({-2, "x"}, e);
    EXPECT_EQ(e, R"({"code":-2,"message":"x"})");
}
