/*
 * Pins down how JSON text becomes a ServerMsg, how the message prints as debug text, and how it is
 * written back as JSON. The table tests parse each body, turn the message into debug text or the
 * refusal into an `error: ` line, and compare that one string, so variant, field values, defaults
 * and exact refusal are checked together. Other tests look at struct fields, at names and ids, and
 * at the round trip. One test takes its bodies from a Python script, so that reader and writer
 * cannot merely agree with each other.
 */
#include "protocol/server_msg.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>

#include "testing/test_util.hpp"

using namespace varnel::protocol;
using varnel::json::ParseError;

namespace {

// Tail of the refusal for an unknown tag. It lists the tags in variant order, from `challenge`
// with id 0 to `endpoint` with id 19, so a variant that is added, renamed or moved has to be
// changed here too.
const std::string kTagList =
    "expected one of `challenge`, `welcome`, `echo`, `error`, `usage`, `release`, `chat_event`, `chat_sessions`, "
    "`chat_search_hits`, `settings`, `instructions`, `node_welcome`, `node_request`, `account`, `cloud`, `plugins`, "
    "`chat_history`, `chat_transcript`, `policy`, `endpoint`";

// The debug text of the message read from `body`, or the refusal's whole text.
std::string outcome(std::string_view body) {
    // Only ParseError becomes text. Another kind of exception passes through and fails the running
    // test, so a table that expects refusals does not hide it.
    try {
        return server_msg_debug(server_msg_from_json(body));
    } catch (const ParseError& e) {
        // The prefix keeps a refusal apart from debug text, which starts with a variant name such
        // as `Echo`.
        return "error: " + e.message();
    }
}

// One table row: the raw body and the full text outcome() must give for it, position included
// where the refusal has one.
struct Case {
    std::string body;
    std::string want;
};

void check(const std::vector<Case>& cases) {
    // A mismatch does not stop the loop, so one run shows every bad row. The body is printed
    // because the reported source line is the same for all rows.
    for (const auto& c : cases) EXPECT_EQ(outcome(c.body), c.want) << c.body;
}

}  // namespace

// There are two envelopes: an object with the tag as member `t`, and an array with the tag first
// and the fields after it in order. Lengths in the array refusals leave the tag out, so
// `["welcome",2,"s"]` counts as 2. Trailing fields with a default may be left off: three values
// are enough for welcome, whose `member` and `zip` become None and false, while two lack the
// required `session_id`.
TEST(ServerMsgRead, EnvelopeRules) {
    // Faults in the text or the tag carry a position; faults in the fields of the chosen variant,
    // such as the missing `nonce`, do not. Columns count from 1: in `{"t":"Challenge"}` the tag's
    // closing quote is column 16. Broken syntax wins over a bad field, so `{"t":"echo","text":5,`
    // reports the end of input at column 21 and not the type of `text`. Extra text after a whole
    // object is reported only if the fields are good.
    check({
        // The tag may stand anywhere; unknown members are skipped whatever they hold.
        {R"({"nonce":"abc","t":"challenge","x":[1,{"t":2}]})", R"(Challenge { nonce: "abc" })"},
        {R"({"\u0074":"challenge","nonce":"abc"})", R"(Challenge { nonce: "abc" })"},
        {" \n\t{\"t\" : \"challenge\" ,\"nonce\":\"abc\"}\r\n ", R"(Challenge { nonce: "abc" })"},
        {R"(["challenge","abc"])", R"(Challenge { nonce: "abc" })"},
        {R"(["challenge"])", "error: invalid length 0, expected struct variant ServerMsg::Challenge with 1 element"},
        {R"(["challenge","a","b"])", "error: invalid length 2, expected 1 element in sequence"},
        {R"(["welcome",2,"s"])", "error: invalid length 2, expected struct variant ServerMsg::Welcome with 5 elements"},
        {R"(["welcome",2,"s","x",null,true,1])", "error: invalid length 6, expected 5 elements in sequence"},
        {R"(["welcome",2,"s","x"])", R"(Welcome { proto: 2, server: "s", session_id: "x", member: None, zip: false })"},
        {R"({"t":"challenge"})", "error: missing field `nonce`"},
        {R"({})", "error: missing field `t` at line 1 column 2"},
        {R"([])", "error: missing field `t` at line 1 column 2"},
        {R"({"nonce":"a"})", "error: missing field `t` at line 1 column 13"},
        {R"({"t":"Challenge"})", "error: unknown variant `Challenge`, " + kTagList + " at line 1 column 16"},
        {R"({"t":"hello"})", "error: unknown variant `hello`, " + kTagList + " at line 1 column 12"},
        {R"(["nope",1])", "error: unknown variant `nope`, " + kTagList + " at line 1 column 7"},
        // The tag is judged as soon as it is read, before the broken rest.
        {R"({"t":"nope",)", "error: unknown variant `nope`, " + kTagList + " at line 1 column 11"},
        {R"({"t":"echo","t":"echo","text":"x"})", "error: duplicate field `t` at line 1 column 15"},
        {R"({"t":"echo","t":)", "error: duplicate field `t` at line 1 column 15"},
        {R"({"t":"echo","text":"a","text":"a"})", "error: duplicate field `text`"},
        {R"({"t":"echo","Text":"a"})", "error: missing field `text`"},
        {R"({"t":5})", "error: invalid type: integer `5`, expected variant identifier at line 1 column 6"},
        {R"({"t":null})", "error: invalid type: null, expected variant identifier at line 1 column 9"},
        {R"([["echo"]])", "error: invalid type: sequence, expected variant identifier at line 1 column 1"},
        {R"("hi")", "error: invalid type: string \"hi\", expected internally tagged enum ServerMsg at line 1 column 4"},
        {"true", "error: invalid type: boolean `true`, expected internally tagged enum ServerMsg at line 1 column 4"},
        {"-1.5", "error: invalid type: floating point `-1.5`, expected internally tagged enum ServerMsg at line 1 column 4"},
        // Stage B comes before stage C; stage A errors come before both.
        {R"({"t":"echo","text":"x"} x)", "error: trailing characters at line 1 column 25"},
        {R"({"t":"echo"} x)", "error: missing field `text`"},
        {R"({"t":"echo","text":5} x)", "error: invalid type: integer `5`, expected a string"},
        {R"({"t":"echo","text":5,)", "error: EOF while parsing a value at line 1 column 21"},
        {"{\"t\":\"echo\",\n\"junk\":[1,\x01]}", "error: expected value at line 2 column 11"},
        {"{\"t\":\"echo\",\"text\":\"a\x01\"}", "error: control character (\\u0000-\\u001F) found while parsing a string at line 1 column 22"},
        {"{\"t\":\"echo\",\"text\":\"\xff\"}", "error: invalid unicode code point at line 1 column 21"},
    });
}

// Numbers are tried at the edge of their type. For u16, 65535 passes, while 65536 and -1 are
// integers out of range and give `invalid value`; 2.0 gives `invalid type` although it is whole.
// An integer above 18446744073709551615 is read as floating point, and so is -0, which is why the
// u64 `id` refuses both by type.
TEST(ServerMsgRead, FieldTypes) {
    // Null differs from absent. It means None for an optional field such as `pin` and is a value
    // in its own right for `values`, but `zip` refuses it even though leaving `zip` out gives
    // false. A field that held null still counts as seen, so a second `member` is a duplicate.
    // Inside the free-form `values`, repeated keys are allowed: the last one wins, giving `b` 3,
    // and the keys come out sorted.
    check({
        {R"({"t":"welcome","proto":65535,"server":"s","session_id":"x"})",
         R"(Welcome { proto: 65535, server: "s", session_id: "x", member: None, zip: false })"},
        {R"({"t":"welcome","proto":65536,"server":"s","session_id":"x"})", "error: invalid value: integer `65536`, expected u16"},
        {R"({"t":"welcome","proto":2.0,"server":"s","session_id":"x"})", "error: invalid type: floating point `2.0`, expected u16"},
        {R"({"t":"welcome","proto":-1,"server":"s","session_id":"x"})", "error: invalid value: integer `-1`, expected u16"},
        {R"({"t":"welcome","proto":1,"server":"s","session_id":"x","zip":null})", "error: invalid type: null, expected a boolean"},
        {R"({"t":"welcome","proto":1,"server":"s","session_id":"x","member":null,"member":"m"})", "error: duplicate field `member`"},
        {R"({"t":"node_request","id":18446744073709551615,"method":"m","path":"p","body":"b"})",
         R"(NodeRequest { id: 18446744073709551615, method: "m", path: "p", body: "b" })"},
        {R"({"t":"node_request","id":18446744073709551616,"method":"m","path":"p","body":"b"})",
         "error: invalid type: floating point `1.8446744073709552e+19`, expected u64"},
        {R"({"t":"node_request","id":-0,"method":"m","path":"p","body":"b"})", "error: invalid type: floating point `-0.0`, expected u64"},
        {R"({"t":"endpoint","url":"u","pin":null})", R"(Endpoint { url: "u", pin: None })"},
        {R"({"t":"policy","network":"yes"})", "error: invalid type: string \"yes\", expected a boolean"},
        {R"({"t":"settings","values":null})", "Settings { values: Null }"},
        {R"({"t":"settings","values":{"b":1,"a":2,"b":3}})", R"(Settings { values: Object {"a": Number(2), "b": Number(3)} })"},
        {R"({"t":"account"})", "error: missing field `state`"},
        {R"({"t":"chat_transcript","session":"s","text":"x"})", "error: missing field `done`"},
        {R"({"t":"node_welcome","node_id":"n","no":1.0})", "error: invalid type: floating point `1.0`, expected i64"},
    });
}

TEST(ServerMsgRead, UsageDefaultsAndRecords) {
    // The seven numbers all differ, so two swapped fields would show. `cost_usd` is written as the
    // integer 7 and has to come out as 7.0.
    const std::string s = R"({"requests":1,"input":2,"cache_write":3,"cache_read":4,"output":5,"compactions":6,"cost_usd":7})";
    // Left without its closing brace so that each case can append members. The three periods alone
    // already make a complete usage message.
    const std::string base = R"({"t":"usage","today":)" + s + R"(,"week":)" + s + R"(,"month":)" + s;
    const std::string sd =
        "UsageSummary { requests: 1, input: 2, cache_write: 3, cache_read: 4, output: 5, compactions: 6, cost_usd: 7.0 }";
    // Fields are read in body order and the first fault ends the read: an empty `today` before a
    // bad `week` reports `requests`, the other way round reports the integer. An absent `quota`
    // gives an empty list, but null is refused. The integer limits are missed by one:
    // 9223372036854775808 is 2^63 for i64, and 4294967296 is 2^32 for u32. A quota window given as
    // an array needs exactly three elements.
    check({
        {base + "}", "Usage { today: " + sd + ", week: " + sd + ", month: " + sd +
                         ", budget_usd: None, locked: None, quota: [], quota_at: None, expires_at: None, points: None, "
                         "auto_renew: None, label: None, cloud: false, move_min: 0, me: \"\" }"},
        {base + R"(,"quota":null})", "error: invalid type: null, expected a sequence"},
        {base + R"(,"points":9223372036854775808})", "error: invalid value: integer `9223372036854775808`, expected i64"},
        {base + R"(,"move_min":4294967296})", "error: invalid value: integer `4294967296`, expected u32"},
        {base + R"(,"quota":[{"name":"a","utilization":1,"resets_at":2},{"utilization":1,"resets_at":2}]})", "error: missing field `name`"},
        {base + R"(,"quota":[{"name":"a","utilization":1,"utilization":1,"resets_at":2}]})", "error: duplicate field `utilization`"},
        {base + R"(,"quota":[{"name":"a","utilization":1,"resets_at":2.0}]})", "error: invalid type: floating point `2.0`, expected i64"},
        {base + R"(,"quota":[["a",1]]})", "error: invalid length 2, expected struct QuotaWindow with 3 elements"},
        {base + R"(,"quota":[["a",1,2,3]]})", "error: invalid length 4, expected 3 elements in sequence"},
        {base + R"(,"quota":["a"]})", "error: invalid type: string \"a\", expected struct QuotaWindow"},
        {R"({"t":"usage","today":{},"week":5})", "error: missing field `requests`"},
        {R"({"t":"usage","week":5,"today":{}})", "error: invalid type: integer `5`, expected struct UsageSummary"},
        {R"({"t":"usage","today":)" + s + "}", "error: missing field `week`"},
    });
    // Checks the struct itself: the integers 3 and 50 must arrive as doubles, and the unknown
    // member `x` is skipped inside a record just as in the envelope.
    auto m = server_msg_from_json(base + R"(,"budget_usd":3,"quota":[{"name":"five_hour","utilization":50,"resets_at":9,"x":{}}]})");
    const auto& u = std::get<server::Usage>(m);
    EXPECT_EQ(u.budget_usd, 3.0);
    // Has to stop the test on a wrong size, since indexing an empty vector below would be
    // undefined.
    ASSERT_EQ(u.quota.size(), 1u);
    EXPECT_EQ(u.quota[0], (QuotaWindow{"five_hour", 50.0, 9}));
    EXPECT_EQ(u.today, (UsageSummary{1, 2, 3, 4, 5, 6, 7.0}));
}

TEST(ServerMsgRead, ConversationRecords) {
    const std::string info = R"({"id":"a","title":"t","created_at":1,"updated_at":2,"running":true})";
    // Names match by exact case, so `Title` is skipped as unknown and `title` is missing. A
    // duplicate is found before a missing member: session `b` reports its second `id` although it
    // has no `title` either. A ChatRecord without `id` gets 0, but the string "7" is not
    // converted. A list element may be an object or a positional array; null, numbers and booleans
    // are refused with the record's name.
    check({
        {R"({"t":"chat_sessions","sessions":[]})", "ChatSessions { sessions: [] }"},
        {R"({"t":"chat_sessions","sessions":[{"id":"a","created_at":1}]})", "error: missing field `title`"},
        {R"({"t":"chat_sessions","sessions":[{"id":"a","Title":"t","created_at":1,"updated_at":2,"running":true}]})",
         "error: missing field `title`"},
        {R"({"t":"chat_sessions","sessions":[)" + info + R"(,{"id":"b","id":"b"}]})", "error: duplicate field `id`"},
        {R"({"t":"chat_sessions","sessions":[{"id":"a","device":null,"device":"d"}]})", "error: duplicate field `device`"},
        {R"({"t":"chat_sessions","sessions":[{"archived":null,"id":"a"}]})", "error: invalid type: null, expected a boolean"},
        {R"({"t":"chat_sessions","sessions":[{}]})", "error: missing field `id`"},
        {R"({"t":"chat_history","session":"s","events":[{"at":1,"kind":"k","text":"x"},{"at":2,"text":"y"},{"at":3,"kind":"k","text":"z"}]})",
         "error: missing field `kind`"},
        {R"({"t":"chat_history","session":"s","events":[{}]})", "error: missing field `at`"},
        {R"({"t":"chat_history","session":"s","events":[{"at":1.5,"kind":"k","text":"x"}]})",
         "error: invalid type: floating point `1.5`, expected i64"},
        {R"({"t":"chat_history","session":"s","events":[{"id":"7","at":1,"kind":"k","text":"x"}]})",
         "error: invalid type: string \"7\", expected i64"},
        {R"({"t":"chat_history","session":"s","events":[{"at":1,"kind":"k","text":"x"}],"before":null})",
         R"(ChatHistory { session: "s", events: [ChatRecord { id: 0, at: 1, kind: "k", text: "x" }], more: false, before: None })"},
        {R"({"t":"chat_search_hits","q":"x","hits":{}})", "error: invalid type: map, expected a sequence"},
        {R"({"t":"chat_search_hits","q":"x","hits":[1]})", "error: invalid type: integer `1`, expected struct ChatHit"},
        {R"({"t":"chat_search_hits","q":"x","hits":[null]})", "error: invalid type: null, expected struct ChatHit"},
        {R"({"t":"chat_search_hits","q":"x","hits":[true]})", "error: invalid type: boolean `true`, expected struct ChatHit"},
        {R"({"t":"chat_search_hits","q":"x","hits":[{}]})", "error: missing field `session`"},
        {R"({"t":"chat_search_hits","q":"x","hits":[["s","x",1]]})",
         R"(ChatSearchHits { q: "x", hits: [ChatHit { session: "s", snippet: "x", at: 1 }] })"},
    });
    auto m = server_msg_from_json(R"({"t":"chat_sessions","sessions":[)" + info + "]}");
    const auto& s = std::get<server::ChatSessions>(m).sessions.at(0);
    // The unset `device` and the default `archived` are left out of the written value, and the
    // keys are sorted, so the members of `info` come back rearranged.
    EXPECT_EQ(varnel::json::to_string(chat_session_info_to_value(s)),
              R"({"created_at":1,"id":"a","running":true,"title":"t","updated_at":2})");
}

TEST(ServerMsgRead, DepthLimit) {
    const std::string prefix = R"({"t":"settings","values":)";
    // Puts `levels` arrays inside each other and closes them properly, so depth is the only
    // possible fault.
    auto nested = [&](int levels) {
        return prefix + std::string(levels, '[') + std::string(levels, ']') + "}";
    };
    // The message's own object is the first level.
    EXPECT_EQ(outcome(nested(126)).substr(0, 25), "Settings { values: Array ");
    // In total 127 levels are allowed: the object plus 126 arrays pass, and the 127th array makes
    // 128. The error stands at that bracket, so its column is the 25 characters of the prefix plus
    // 127, which is 152.
    EXPECT_EQ(outcome(nested(127)),
              "error: recursion limit exceeded at line 1 column " + std::to_string(prefix.size() + 127));
    // Here the envelope's own bracket takes the first level. `["settings",` is 12 characters long,
    // so the 127th inner bracket is column 139. The brackets are left open, which shows that the
    // limit is reported before the end of input.
    EXPECT_EQ(outcome("[\"settings\"," + std::string(127, '[')),
              "error: recursion limit exceeded at line 1 column " + std::to_string(12 + 127));
}

TEST(ServerMsgDebug, ExamplesAndLoginQuote) {
    EXPECT_EQ("expected a challenge, got " + server_msg_debug(server::Echo{"hi"}),
              R"(expected a challenge, got Echo { text: "hi" })");
    EXPECT_EQ(server_msg_debug(server::ChatHistory{"s", {}, false, 12}),
              R"(ChatHistory { session: "s", events: [], more: false, before: Some(12) })");
    EXPECT_EQ(outcome(R"({"t":"settings","values":{"b":[true,null,"t"],"a":1}})"),
              R"(Settings { values: Object {"a": Number(1), "b": Array [Bool(true), Null, String("t")]} })");
    EXPECT_EQ(server_msg_debug(server::Usage{.budget_usd = 1e16, .quota = {{"q", 1.5e-7, 0}}}).substr(0, 9), "Usage { t");
    // Doubles in message fields print a bare exponent, `1e16`, while numbers inside free-form JSON
    // values keep the plus sign, as in `Number(1e+300)` further down.
    EXPECT_NE(server_msg_debug(server::Usage{.budget_usd = 1e16}).find("budget_usd: Some(1e16)"), std::string::npos);
    EXPECT_EQ(server_msg_tag(ServerMsg(server::ChatSearchHits{})), "chat_search_hits");
    EXPECT_EQ(server_msg_debug_name(ServerMsg(server::NodeWelcome{})), "NodeWelcome");
    // The id is the variant's index, so the last of the twenty tags gives 19. Case matters: the
    // debug name `Endpoint` is no tag and throws.
    EXPECT_EQ(server_msg_variant_id("endpoint"), 19u);
    EXPECT_THROW(server_msg_variant_id("Endpoint"), ParseError);
}

// Makes one message with default contents for each index, so element n holds variant n. The
// indexes are deduced from the sequence argument, which the caller builds from kServerMsgVariants,
// so a new variant is covered without a change here.
template <size_t... I>
std::vector<ServerMsg> one_of_each(std::index_sequence<I...>) {
    return {ServerMsg(std::in_place_index<I>)...};
}

TEST(ServerMsgDebug, TagsMatchDebugNames) {
    // Rebuilds the tag from the debug name by lowering each capital and putting an underscore
    // before it: `ChatSearchHits` gives `chat_search_hits`. This ties name, tag and id of every
    // variant together.
    for (const auto& m : one_of_each(std::make_index_sequence<kServerMsgVariants>{})) {
        std::string snake;
        for (char c : server_msg_debug_name(m)) {
            if (c >= 'A' && c <= 'Z') {
                // Without this test `Echo` would become `_echo`.
                if (!snake.empty()) snake += '_';
                snake += static_cast<char>(c - 'A' + 'a');
            } else {
                snake += c;
            }
        }
        EXPECT_EQ(server_msg_tag(m), snake);
        EXPECT_EQ(server_msg_variant_id(snake), m.index());
    }
}

TEST(ServerMsgWrite, JsonFormsRoundTrip) {
    // The unset `member` must be missing from both written forms, not appear as null.
    ServerMsg m = server::Welcome{2, "s", "x", std::nullopt, true};
    // The text form puts the tag first and then follows the order of the struct's fields. The
    // value form below sorts its keys, which moves `t` between `session_id` and `zip`.
    EXPECT_EQ(server_msg_to_json(m), R"({"t":"welcome","proto":2,"server":"s","session_id":"x","zip":true})");
    EXPECT_EQ(varnel::json::to_string(server_msg_to_value(m)),
              R"({"proto":2,"server":"s","session_id":"x","t":"welcome","zip":true})");
    EXPECT_EQ(server_msg_debug(server_msg_from_json(server_msg_to_json(m))), server_msg_debug(m));
}

// Bodies written by Python's JSON writer, for every variant in three forms.
TEST(ServerMsgRead, BodiesFromAnIndependentWriter) {
    const std::string cmd = std::string("python3 ") + VARNEL_SOURCE_DIR + "/protocol/tests/data/server_bodies.py";
    int status = -1;
    std::string all = varnel::test::command_output(cmd, &status);
    // A script that starts but stops early is not caught here; it shows up as a wrong number of
    // bodies below.
    ASSERT_NE(status, -1) << "python3 could not be started";
    std::vector<std::string> bodies;
    size_t start = 0;
    // Bodies are separated by NUL, which cannot stand raw in JSON text, whereas line breaks can.
    // No NUL follows the last body, so the remainder is added after the loop; a NUL at the very
    // end would add an empty body and upset the count.
    for (size_t p; (p = all.find('\0', start)) != std::string::npos; start = p + 1) bodies.push_back(all.substr(start, p - start));
    bodies.push_back(all.substr(start));

    // The periods scale by 1, 2 and 3 (input 1000, 2000, 3000 and cost 0.5, 1.0, 1.5), so a period
    // read into another's place would show.
    const std::string s1 = "UsageSummary { requests: 1, input: 1000, cache_write: 0, cache_read: -1, output: 5, compactions: 0, cost_usd: 0.5 }";
    const std::string s2 = "UsageSummary { requests: 2, input: 2000, cache_write: 0, cache_read: -1, output: 5, compactions: 0, cost_usd: 1.0 }";
    const std::string s3 = "UsageSummary { requests: 3, input: 3000, cache_write: 0, cache_read: -1, output: 5, compactions: 0, cost_usd: 1.5 }";
    const std::vector<std::string> want = {
        R"(Challenge { nonce: "n0nce+/=" })",
        R"(Welcome { proto: 2, server: "srv 1", session_id: "s-1", member: Some("Zoë"), zip: true })",
        R"(Echo { text: "hi \"there\"\n\t\u{1} 😀" })",
        R"(Error { message: "bad" })",
        "Usage { today: " + s1 + ", week: " + s2 + ", month: " + s3 +
            R"(, budget_usd: Some(3.0), locked: None, quota: [QuotaWindow { name: "five_hour", utilization: 50.0, )"
            R"(resets_at: 1700000000 }, QuotaWindow { name: "seven_day", utilization: 1.5e-7, resets_at: 0 }], )"
            R"(quota_at: Some(5), expires_at: Some(-1), points: Some(9223372036854775807), auto_renew: Some(false), )"
            R"(label: Some("Pro"), cloud: true, move_min: 4294967295, me: "me@x" })",
        R"(Release { manifest: "{\"version\": \"1.2.3\"}", signature: "c2ln" })",
        R"(ChatEvent { session: "c1", kind: "delta", text: "漢字e\u{301}" })",
        R"(ChatSessions { sessions: [ChatSessionInfo { id: "a", title: "T", created_at: 1, updated_at: 2, running: false, )"
        R"(device: Some("pc"), project: None, project_id: Some("p9"), folder: Some("/w"), archived: true, on_computer: false }, )"
        R"(ChatSessionInfo { id: "b", title: "", created_at: 3, updated_at: 4, running: true, device: None, project: None, )"
        R"(project_id: None, folder: None, archived: false, on_computer: false }] })",
        R"(ChatSearchHits { q: "foo", hits: [ChatHit { session: "a", snippet: "..foo..", at: 7 }] })",
        R"(Settings { values: Object {"a": Number(1), "b": Array [Bool(true), Null, String("x")], "c": Number(1e+300), "d": Number(-0.0)} })",
        R"(Instructions { text: "" })",
        R"(NodeWelcome { node_id: "n1", secret: None, public_url: Some("https://x"), no: Some(-5) })",
        R"(NodeRequest { id: 18446744073709551615, method: "GET", path: "/p?q=1", body: "" })",
        R"(Account { state: Null })",
        R"(Cloud { state: Object {"on": Bool(true)} })",
        R"(Plugins { state: Array [Number(1), Number(2.5), String("z")] })",
        R"(ChatHistory { session: "c1", events: [ChatRecord { id: 0, at: 1, kind: "user", text: "hi" }, )"
        R"(ChatRecord { id: 9, at: 2, kind: "text", text: "yo" }], more: true, before: Some(9) })",
        R"(ChatTranscript { session: "c1", text: "# T", done: false })",
        R"(Policy { network: false })",
        R"(Endpoint { url: "wss://h:1/x", pin: None })",
    };
    // Fails when a variant is added without an expected text. Both size checks must stop the test,
    // since the loop indexes `want` without a check of its own.
    ASSERT_EQ(want.size(), kServerMsgVariants);
    ASSERT_EQ(bodies.size(), 3 * want.size());
    for (size_t i = 0; i < bodies.size(); ++i) {
        const auto& body = bodies[i];
        // Three bodies in a row belong to one variant: for bodies 6, 7 and 8, i / 3 is 2, the Echo
        // entry.
        EXPECT_EQ(outcome(body), want[i / 3]) << body;
        // What we write reads back to the same message.
        auto m = server_msg_from_json(body);
        EXPECT_EQ(m.index(), i / 3);
        EXPECT_EQ(server_msg_debug(server_msg_from_json(server_msg_to_json(m))), want[i / 3]);
    }
}
