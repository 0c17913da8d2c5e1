/*
 * Checks how an invite token, the prefix "varnel1." followed by JSON in base64url, is read into an
 * address, an optional pin and a code. One table pins down which texts parse_invite accepts,
 * another what invite_code_for_hello passes on for tokens and for other text. The last test feeds
 * in tokens built by Python, so that the reader is not only measured against this program's own
 * encoder.
 */
#include "core/session/invite.hpp"

#include <gtest/gtest.h>

#include "protocol/base64.hpp"
#include "testing/peer.hpp"

using namespace varnel::core;
using varnel::protocol::base64_encode;
using varnel::protocol::base64url_encode;

namespace {

const std::string kPin = "3f" + std::string(62, 'a');

// The prefix is 8 characters long, which the substr(8) calls and the length sum in the tests rely
// on.
std::string token(std::string_view json) { return "varnel1." + base64url_encode(json); }

// {"u":"wss://h/ws","p":"<pin>","c":"AB?>"}: its base64url text holds "-" and "_".
const std::string kJson = R"({"u":"wss://h/ws","p":")" + kPin + R"(","c":"AB?>~~"})";
const Invite kFull{"wss://h/ws", kPin, "AB?>~~"};

}  // namespace

TEST(Invite, Parse) {
    const std::string good = token(kJson);
    // Without a "-" or "_" the standard and the URL alphabet would give the same text, and the
    // "standard alphabet" row would prove nothing.
    ASSERT_NE(good.find_first_of("-_"), std::string::npos);
    std::string one_char_last_group = good;
    // A last group of one character carries 6 bits, too few for a byte, so no encoder makes it.
    // The JSON has 102 bytes, hence 136 characters after the prefix; one 'A' makes 137, and 137 %
    // 4 is 1.
    do one_char_last_group += 'A';
    while ((one_char_last_group.size() - 8) % 4 != 1);
    struct Case {
        const char* name;
        std::string text;
        std::optional<Invite> want;
    };
    // White space and up to two "=" are accepted at the end but not inside. A "p" that is absent,
    // null or a number only means no pin, whereas "u" and "c" must both be strings, though they
    // may be empty.
    const Case cases[] = {
        {"token", good, kFull},
        {"line end after", good + "\r\n", kFull},
        {"white space around", " \t" + good + "\n ", kFull},
        {"one =", good + "=", kFull},
        {"two =", good + "==", kFull},
        {"members in any order, others ignored", token(R"({"x":[1,{}],"c":"k","u":"ws://127.0.0.1:9"})"),
         Invite{"ws://127.0.0.1:9", std::nullopt, "k"}},
        {"p null", token(R"({"u":"a","p":null,"c":"b"})"), Invite{"a", std::nullopt, "b"}},
        {"p a number", token(R"({"u":"a","p":5,"c":"b"})"), Invite{"a", std::nullopt, "b"}},
        {"empty strings", token(R"({"u":"","c":""})"), Invite{"", std::nullopt, ""}},
        {"repeated key, the later wins", token(R"({"u":"a","c":"old","c":"new"})"), Invite{"a", std::nullopt, "new"}},
        {"prefix in capitals", "VARNEL1." + good.substr(8), std::nullopt},
        {"no prefix", base64url_encode(kJson), std::nullopt},
        {"standard alphabet", "varnel1." + base64_encode(kJson), std::nullopt},
        {"line break inside", good.substr(0, 20) + "\n" + good.substr(20), std::nullopt},
        {"= inside", good.substr(0, 20) + "=" + good.substr(20), std::nullopt},
        {"single character in the last group", one_char_last_group, std::nullopt},
        {"c a number", token(R"({"u":"a","c":5})"), std::nullopt},
        {"u missing", token(R"({"c":"b"})"), std::nullopt},
        {"c missing", token(R"({"u":"a"})"), std::nullopt},
        {"an array", token(R"(["a","b","c"])"), std::nullopt},
        {"trailing text after the JSON", token(R"({"u":"a","c":"b"} x)"), std::nullopt},
        {"not JSON", token("u=a&c=b"), std::nullopt},
        {"prefix alone", "varnel1.", std::nullopt},
        {"short code", "ABCD-EFGH", std::nullopt},
        {"empty", "", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(parse_invite(c.text), c.want) << c.name;
}

TEST(Invite, WhatHelloCarries) {
    const std::string good = token(kJson);
    // Only text that parses as a token is replaced by its code. Anything else, even a token with a
    // broken member, goes on unchanged, and no text stays no text.
    const std::pair<std::optional<std::string>, std::optional<std::string>> cases[] = {
        {std::nullopt, std::nullopt},
        {good, "AB?>~~"},
        {" " + good + "\n", "AB?>~~"},
        {"ABCD-EFGH", "ABCD-EFGH"},
        {" ABCD-EFGH\n", " ABCD-EFGH\n"},  // never trimmed
        {"VARNEL1." + good.substr(8), "VARNEL1." + good.substr(8)},
        {token(R"({"u":"a","c":5})"), token(R"({"u":"a","c":5})")},
        {"", ""},
    };
    for (const auto& [text, want] : cases) EXPECT_EQ(invite_code_for_hello(text), want) << text.value_or("(none)");
}

// Tokens written by Python's own base64url encoder, padding stripped.
TEST(InvitePeer, PythonTokens) {
    const std::string script = R"(
import sys, json, base64
out = []
for inv in [{"u": "wss://srv.example:8443/ws", "p": "ab" * 32, "c": "JOIN-\u00e9\u4e2d"},
            {"c": "x", "u": "ws://[::1]:9000", "extra": [1, 2.5, None]}]:
    out.append("varnel1." + base64.urlsafe_b64encode(json.dumps(inv).encode()).decode().rstrip("="))
open(sys.argv[2], "w").write("\n".join(out))
)";
    auto out = varnel::test::run_python(script, "");
    ASSERT_TRUE(out);
    // The script joins the two tokens with one newline and adds none at the end, so everything
    // after it is the second token.
    auto nl = out->find('\n');
    std::string pin;
    for (int i = 0; i < 32; ++i) pin += "ab";
    EXPECT_EQ(parse_invite(out->substr(0, nl)),
              (Invite{"wss://srv.example:8443/ws", pin, "JOIN-\xc3\xa9\xe4\xb8\xad"}));
    // This token has no "p", its members come in another order and it carries an extra one to be
    // ignored.
    EXPECT_EQ(parse_invite(out->substr(nl + 1)), (Invite{"ws://[::1]:9000", std::nullopt, "x"}));
}
