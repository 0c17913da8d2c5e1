/*
 * Checks client messages on their way from the window's JSON to the text forwarded to the server,
 * comparing results and refusals word for word. Most tests run tables through one helper, which
 * parses the input, reads a typed message and writes it again, or gives the refusal text. Success
 * and refusal share one expected string, so a row also fails when its input is accepted instead of
 * refused, or the reverse. Another test takes samples from a node script and counts the tags seen,
 * so that a message type without a sample is noticed.
 */
#include "protocol/client_msg.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <limits>
#include <set>

#include "testing/test_util.hpp"

using namespace varnel;
using namespace varnel::protocol;
using json::Value;

namespace {

// What becomes of a message the window hands over: the text forwarded to the
// server, or the refusal text.
std::string outcome(std::string_view text) {
    // The JSON parse runs inside the try as well, so a refusal from either the parser or the
    // message reader ends up as the outcome.
    try {
        return client_msg_to_string(client_msg_from_json(json::parse(text)));
    } catch (const json::ParseError& e) {
        // The message is read from a value that is already parsed, so a refusal has no place in a
        // text to point to. A position fails the test here, but the message is still returned and
        // compared.
        EXPECT_FALSE(e.has_position()) << e.message();
        return e.message();
    }
}

// One row of a table. Nothing marks whether the wanted text is a message or a refusal; the two
// cannot be confused, since a forwarded message starts with a brace.
struct Case {
    std::string input;
    std::string want;  // the forwarded text, or the refusal
};

void check_table(const std::vector<Case>& cases) {
    // EXPECT_EQ lets the loop go on after a mismatch, so one run shows all the rows that differ,
    // and the printed input tells them apart.
    for (const auto& c : cases) EXPECT_EQ(outcome(c.input), c.want) << "input: " << c.input;
}

// The list as it stands at the end of an unknown variant refusal, in the order of the variant ids:
// chat_send is fourth and has id 3, node_stats comes last. A new message type has to be added here
// at its own place, or the rows with unknown tags fail.
const std::string kAllTags =
    "`hello`, `proof`, `echo`, `chat_send`, `chat_rewind`, `chat_answer`, `chat_stop`, `chat_refine`, "
    "`chat_list`, `mobile_pair`, `chat_archive`, `chat_rename`, `chat_delete`, `transfer_start`, `shop_get`, "
    "`limit_resets`, `limit_reset_use`, `local_backup`, `local_backup_done`, `local_restore_chunk`, "
    "`shop_order`, `report`, `chat_search`, `chat_delete_all`, `chat_history`, `chat_export`, "
    "`chat_transcript`, `settings_get`, `settings_set`, `instructions_get`, `instructions_set`, "
    "`account_get`, `account_login`, `account_code`, `account_logout`, `account_token_login`, "
    "`account_token`, `cloud_get`, `plugins_get`, `plugin_install`, `plugin_remove`, `file_put`, "
    "`file_cancel`, `conv_move`, `conv_get`, `conv_stored`, `conv_cancel`, `conv_put`, `file_list`, "
    "`file_get`, `file_remove`, `cloud_undo`, `sub_get`, `sub_renew`, `invoice_open`, `ticket_list`, "
    "`ticket_get`, `ticket_new`, `ticket_reply`, `ticket_close`, `shell_run`, `account_ask`, `node_hello`, "
    "`node_response`, `node_stats`";

// ---------------------------------------------------------------- the page as producer

TEST(ClientMsgNode, EveryVariantFromThePageIsForwardedInNormalForm) {
    // VARNEL_SOURCE_DIR is joined to its neighbours as a string literal, so the build has to
    // define it with quotes. The test also needs node on the machine.
    std::string cmd = "node " VARNEL_SOURCE_DIR "/protocol/tests/client_msg_samples.js";
    // Starts at a failing value, so a status that was never set does not pass for success.
    int status = -1;
    std::string out = varnel::test::command_output(cmd, &status);
    // Stops the test here, because the output of a failed script would only cause misleading
    // errors further down.
    ASSERT_EQ(status, 0) << "node failed";

    // A set, since several samples may share a tag and only distinct tags count towards the total.
    std::set<std::string> tags;
    size_t start = 0;
    while (start < out.size()) {
        // Splits the output into lines. For the text a, newline, b, the first round finds the
        // newline at 1 and moves on to 2; the second finds none, substr stops at the end of the
        // text, and start becomes 3, the size, which ends the loop. A final newline therefore adds
        // no empty line.
        size_t end = out.find('\n', start);
        std::string line = out.substr(start, end - start);
        start = end == std::string::npos ? out.size() : end + 1;
        Value pair = json::parse(line);
        // A line is an array of two strings: the message as JSON text and the text that should be
        // forwarded. The message is JSON held inside a JSON string, so it has to be parsed a
        // second time below.
        const std::string& input = pair.as_array().at(0).as_string();
        const std::string& want = pair.as_array().at(1).as_string();
        // Declared outside the try because it is used after it; only the reading itself may be
        // refused.
        ClientMsg msg;
        try {
            msg = client_msg_from_json(json::parse(input));
        } catch (const json::ParseError& e) {
            // Records the failure and goes on with the next sample. The refused sample's tag is
            // not counted, so if it was the only one of its type the total below fails too.
            ADD_FAILURE() << input << " refused: " << e.message();
            continue;
        }
        std::string text = client_msg_to_string(msg);
        // The wanted text comes from the script, so the writer is held against a second source and
        // not just against its own reader.
        EXPECT_EQ(text, want) << "input: " << input;
        // The normal form reads back as the same message.
        EXPECT_EQ(client_msg_from_json(json::parse(text)), msg) << text;
        tags.insert(std::string(msg.tag()));
    }
    // Compares the distinct tags with the number of message types, so a type added on the C++ side
    // fails here until the script gives a sample of it.
    EXPECT_EQ(tags.size(), ClientMsg::kVariants) << "a variant has no sample from the page";
}

// ---------------------------------------------------------------- decoding rules

TEST(ClientMsgDecoding, TagFormAndFieldRules) {
    // The tag is matched byte for byte: a capital letter or a trailing space makes it unknown, and
    // a key T does not count as t. Members that the type does not know, such as x on chat_list,
    // are dropped from the forwarded text. In the last two rows zip is badly typed both times:
    // with a bad proto present, proto is reported because it sorts before zip; with proto absent,
    // the bad zip is reported rather than the missing field.
    check_table({
        {R"({"t":"chat_list","x":[1,2]})", R"({"t":"chat_list"})"},
        {R"({"t":"chat_list"})", R"({"t":"chat_list"})"},
        {R"({})", "missing field `t`"},
        {R"({"T":"chat_list"})", "missing field `t`"},
        {R"([])", "missing field `t`"},
        {R"("chat_list")", R"(invalid type: string "chat_list", expected internally tagged enum ClientMsg)"},
        {R"(null)", "invalid type: null, expected internally tagged enum ClientMsg"},
        {R"(12)", "invalid type: integer `12`, expected internally tagged enum ClientMsg"},
        {R"(true)", "invalid type: boolean `true`, expected internally tagged enum ClientMsg"},
        {R"({"t":5})", "invalid type: integer `5`, expected variant identifier"},
        {R"({"t":null})", "invalid type: null, expected variant identifier"},
        {R"({"t":1.5})", "invalid type: floating point `1.5`, expected variant identifier"},
        {R"([7])", "invalid type: integer `7`, expected variant identifier"},
        {R"({"t":"Chat_list"})", "unknown variant `Chat_list`, expected one of " + kAllTags},
        {R"({"t":"chat_list "})", "unknown variant `chat_list `, expected one of " + kAllTags},
        // The received text as it is, not escaped.
        {R"({"t":"a\"b\n"})", "unknown variant `a\"b\n`, expected one of " + kAllTags},
        // A bad tag wins over bad fields, whatever the key order.
        {R"({"a":1,"session":7,"t":"nope"})", "unknown variant `nope`, expected one of " + kAllTags},
        {R"({"t":"echo"})", "missing field `text`"},
        {R"({"t":"echo","text":null})", "invalid type: null, expected a string"},
        {R"({"t":"echo","text":7})", "invalid type: integer `7`, expected a string"},
        {R"({"t":"echo","text":[]})", "invalid type: sequence, expected a string"},
        {R"({"t":"echo","text":{}})", "invalid type: map, expected a string"},
        {R"({"t":"hello","proto":70000,"device_id":"d","public_key":"k"})",
         "invalid value: integer `70000`, expected u16"},
        {R"({"t":"hello","proto":-1,"device_id":"d","public_key":"k"})", "invalid value: integer `-1`, expected u16"},
        {R"({"t":"hello","proto":2.0,"device_id":"d","public_key":"k"})",
         "invalid type: floating point `2.0`, expected u16"},
        // Keys are met in sorted order; type errors come before missing fields.
        {R"({"t":"hello","zip":1,"proto":true})", "invalid type: boolean `true`, expected u16"},
        {R"({"t":"hello","zip":1})", "invalid type: integer `1`, expected a boolean"},
    });
}

// Covers messages given as an array, with the tag first and the fields after it in their fixed
// order.
TEST(ClientMsgDecoding, ArrayForm) {
    // Lengths leave the tag out, so hello with 2 and d has length 2. Its first three fields are
    // required and the other five may be left off at the end. A null holds the place of an absent
    // optional field: after k, null leaves the fourth field empty, so that pc becomes the name and
    // true the takeover. In the row with nine values the first eight are well typed, and only the
    // count is refused. Attachments inside chat_send may be arrays as well, with the same two
    // length errors.
    check_table({
        {R"(["chat_list"])", R"({"t":"chat_list"})"},
        {R"(["chat_list",1])", "invalid length 1, expected 0 elements in sequence"},
        {R"(["echo"])", "invalid length 0, expected struct variant ClientMsg::Echo with 1 element"},
        {R"(["echo","a","b"])", "invalid length 2, expected 1 element in sequence"},
        {R"(["hello",2,"d"])", "invalid length 2, expected struct variant ClientMsg::Hello with 8 elements"},
        {R"(["hello",2,"d","k"])", R"({"t":"hello","proto":2,"device_id":"d","public_key":"k"})"},
        {R"(["hello",2,"d","k",null,"pc",true])",
         R"({"t":"hello","proto":2,"device_id":"d","public_key":"k","name":"pc","takeover":true})"},
        {R"(["hello",2,"d","k",null,null,false,null,false,0])", "invalid length 9, expected 8 elements in sequence"},
        {R"(["file_get","i"])", "invalid length 1, expected struct variant ClientMsg::FileGet with 3 elements"},
        {R"(["file_get","i","p"])", R"({"t":"file_get","id":"i","path":"p","offset":0})"},
        {R"(["chat_send",null,"hi",null,null,[["image/png","AA=="]]])",
         R"({"t":"chat_send","text":"hi","images":[{"media_type":"image/png","data":"AA=="}]})"},
        {R"(["chat_send",null,"hi",null,null,[["image/png"]]])",
         "invalid length 1, expected struct Attachment with 2 elements"},
        {R"(["chat_send",null,"hi",null,null,[["image/png","AA==","x"]]])",
         "invalid length 3, expected 2 elements in sequence"},
        // A type error in an element comes before the missing field after it.
        {R"(["chat_answer",5])", "invalid type: integer `5`, expected a string"},
    });
}

// ---------------------------------------------------------------- writing

TEST(ClientMsgWriting, OmissionRulesAndOrder) {
    // Only the required fields are set. The absent options and the flags that are still false must
    // not show up in the text.
    ClientMsg::Hello h{.proto = 2, .device_id = "d", .public_key = "k"};
    EXPECT_EQ(client_msg_to_string(h), R"({"t":"hello","proto":2,"device_id":"d","public_key":"k"})");
    // Both flags now appear, takeover before zip.
    h.takeover = h.zip = true;
    EXPECT_EQ(client_msg_to_string(h), R"({"t":"hello","proto":2,"device_id":"d","public_key":"k","takeover":true,"zip":true})");
    // Set after the flags, yet name is written before takeover and member_name between the two
    // flags: the order comes from the type's field list, not from the order of assignment.
    h.name = "pc";
    h.member_name = "Ann";
    EXPECT_EQ(client_msg_to_string(h),
              R"({"t":"hello","proto":2,"device_id":"d","public_key":"k","name":"pc","takeover":true,"member_name":"Ann","zip":true})");

    // The fields left unset here, among them the empty image list, are missing from the text.
    ClientMsg::ChatSend s{.text = "hi", .model = "opus", .plan = true};
    EXPECT_EQ(client_msg_to_string(s), R"({"t":"chat_send","text":"hi","model":"opus","plan":true})");
    // With one image the list is written, between model and folder, again in field order.
    s.images.push_back({"image/png", "AA=="});
    s.folder = "/w";
    EXPECT_EQ(client_msg_to_string(s),
              R"({"t":"chat_send","text":"hi","model":"opus","images":[{"media_type":"image/png","data":"AA=="}],"folder":"/w","plan":true})");

    // Without a before value the member is left out. With one it is written, even when it is
    // negative, as the next line shows.
    EXPECT_EQ(client_msg_to_string(ClientMsg::ChatHistory{"s"}), R"({"t":"chat_history","session":"s"})");
    EXPECT_EQ(client_msg_to_string(ClientMsg::ChatHistory{"s", -1}), R"({"t":"chat_history","session":"s","before":-1})");
    EXPECT_EQ(client_msg_to_string(ClientMsg::PluginsGet{}), R"({"t":"plugins_get"})");
    // Leaving out goes by field and not by value: seq, data, last and size are written although
    // they are zero, empty or false, while the unset name is dropped.
    EXPECT_EQ(client_msg_to_string(ClientMsg::FilePut{.id = "f", .data = "", .sum = "x"}),
              R"({"t":"file_put","id":"f","seq":0,"data":"","sum":"x","last":false,"size":0})");
    EXPECT_EQ(client_msg_to_string(ClientMsg::ChatList{}), R"({"t":"chat_list"})");
    // A default ClientMsg holds a default Hello, so the two texts are equal.
    EXPECT_EQ(client_msg_to_string(ClientMsg{}), client_msg_to_string(ClientMsg::Hello{}));
}

TEST(ClientMsgWriting, ValuesTextsAndNumberExtremes) {
    // A free-form value is written with sorted keys, so a comes before b and c before d. Floating
    // point numbers stay recognisable as such: 2.0 keeps its fraction, and 1e16 is written as
    // 1e+16.
    Value values = json::parse(R"({"b":1,"a":{"d":2.0,"c":1e16}})");
    EXPECT_EQ(client_msg_to_string(ClientMsg::SettingsSet{values}),
              R"({"t":"settings_set","values":{"a":{"c":1e+16,"d":2.0},"b":1}})");
    EXPECT_EQ(client_msg_to_string(ClientMsg::Echo{"a\"b\nc\x01\xC3\xA9\x7F"}),
              "{\"t\":\"echo\",\"text\":\"a\\\"b\\nc\\u0001\xC3\xA9\x7F\"}");
    // The largest 64-bit unsigned and 16-bit values must come out digit for digit. A detour
    // through double would round 18446744073709551615.
    EXPECT_EQ(client_msg_to_string(ClientMsg::NodeResponse{UINT64_MAX, 65535, ""}),
              R"({"t":"node_response","id":18446744073709551615,"status":65535,"body":""})");
    // The smallest signed 64-bit value has no positive counterpart in its type, so a writer that
    // first negates it would overflow.
    EXPECT_EQ(client_msg_to_string(ClientMsg::TicketGet{std::numeric_limits<int64_t>::min()}),
              R"({"t":"ticket_get","ticket":-9223372036854775808})");
    // A value that was never set is null, and stats is still written, because the reader refuses a
    // node_stats message without it.
    EXPECT_EQ(client_msg_to_string(ClientMsg::NodeStats{}), R"({"t":"node_stats","stats":null})");

    // The buffer starts with an x to show that the writers append and do not clear it.
    std::string out = "x";
    attachment_to_json({"image/gif", "R0lG"}, out);
    EXPECT_EQ(out, R"(x{"media_type":"image/gif","data":"R0lG"})");
    // Appends to what the buffer already holds.
    client_msg_to_json(ClientMsg::ChatStop{"s"}, out);
    // The two texts stand side by side without a separator; a caller that wants one has to add it.
    EXPECT_EQ(out, R"(x{"media_type":"image/gif","data":"R0lG"}{"t":"chat_stop","session":"s"})");
}

TEST(ClientMsgDecoding, ExtremesReadIntoTypedFields) {
    // Looks at the typed fields themselves rather than at the text written back, so that a wrong
    // value cannot be hidden by the writer.
    auto m = client_msg_from_json(json::parse(R"({"t":"node_response","id":18446744073709551615,"status":0,"body":""})"));
    EXPECT_EQ(m.as<ClientMsg::NodeResponse>().id, UINT64_MAX);
    // The sign belongs to the number: reading the digits alone as a signed value would overflow by
    // one.
    m = client_msg_from_json(json::parse(R"({"t":"ticket_get","ticket":-9223372036854775808})"));
    EXPECT_EQ(m.as<ClientMsg::TicketGet>().ticket, std::numeric_limits<int64_t>::min());
    // An empty string is a session that was given, not an absent one.
    m = client_msg_from_json(json::parse(R"({"t":"chat_send","session":"","text":"hi"})"));
    EXPECT_EQ(m.as<ClientMsg::ChatSend>().session, std::optional<std::string>(""));
    // Null means absent for an optional field, while plan given as false is held as a present
    // false. Code that reads these fields has to keep the three states apart.
    m = client_msg_from_json(json::parse(R"({"t":"chat_send","session":null,"text":"hi","plan":false})"));
    EXPECT_EQ(m.as<ClientMsg::ChatSend>().session, std::nullopt);
    EXPECT_EQ(m.as<ClientMsg::ChatSend>().plan, std::optional<bool>(false));
    // answer has to be present, but it may hold any JSON value, so null is read as a value and not
    // as absence.
    m = client_msg_from_json(json::parse(R"({"t":"chat_answer","session":"s","id":"q","answer":null})"));
    EXPECT_TRUE(m.as<ClientMsg::ChatAnswer>().answer.is_null());
    // Ids run from 0 to one less than the number of types. The two lines check both directions,
    // from tag to id and from id to tag.
    EXPECT_EQ(client_msg_variant_id(Value("node_stats")), ClientMsg::kVariants - 1);
    EXPECT_EQ(client_msg_tag(3), "chat_send");
}

// ---------------------------------------------------------------- the families

TEST(ClientMsgFamilies, LoginAndNode) {
    // An integer field refuses a number that is out of range as an invalid value and one with a
    // fraction part, even 1.0, as an invalid type. For proto the edge lies between 65535 and
    // 65536. Of several missing fields the first in field order is named: an empty hello reports
    // proto, and with proto given it reports device_id. Null is fine for the optional invite,
    // which is then dropped, but not for takeover, which may be absent but must otherwise be a
    // boolean.
    check_table({
        {R"({"t":"hello","proto":2,"device_id":"d","public_key":"k"})",
         R"({"t":"hello","proto":2,"device_id":"d","public_key":"k"})"},
        {R"({"t":"hello","device_id":"d","public_key":"k"})", "missing field `proto`"},
        {R"({"t":"hello"})", "missing field `proto`"},
        {R"({"t":"hello","proto":2,"public_key":"k"})", "missing field `device_id`"},
        {R"({"t":"hello","proto":2,"device_id":"d"})", "missing field `public_key`"},
        {R"({"t":"hello","proto":2,"device_id":"d","public_key":"k","takeover":null})",
         "invalid type: null, expected a boolean"},
        {R"({"t":"hello","proto":2,"device_id":"d","public_key":"k","invite":null})",
         R"({"t":"hello","proto":2,"device_id":"d","public_key":"k"})"},
        {R"({"t":"hello","proto":65535,"device_id":"d","public_key":"k"})",
         R"({"t":"hello","proto":65535,"device_id":"d","public_key":"k"})"},
        {R"({"t":"hello","proto":65536,"device_id":"d","public_key":"k"})",
         "invalid value: integer `65536`, expected u16"},
        {R"({"t":"proof","signature":""})", R"({"t":"proof","signature":""})"},
        {R"({"t":"proof"})", "missing field `signature`"},
        {R"({"t":"node_hello"})", "missing field `version`"},
        {R"({"t":"node_hello","version":"1"})", R"({"t":"node_hello","version":"1"})"},
        {R"({"t":"node_response","id":-1,"status":200,"body":""})", "invalid value: integer `-1`, expected u64"},
        {R"({"t":"node_response","id":1,"status":65536,"body":""})", "invalid value: integer `65536`, expected u16"},
        {R"({"t":"node_response","id":1.0,"status":1,"body":""})", "invalid type: floating point `1.0`, expected u64"},
        {R"({"t":"node_response"})", "missing field `id`"},
        {R"({"t":"node_response","id":1})", "missing field `status`"},
        {R"({"t":"node_response","id":1,"status":2})", "missing field `body`"},
        {R"({"t":"node_stats"})", "missing field `stats`"},
        {R"({"t":"node_stats","stats":null})", R"({"t":"node_stats","stats":null})"},
    });
}

// Covers sending a turn, with its images and flags, and rewinding, answering, stopping and
// refining.
TEST(ClientMsgFamilies, ConversationTurn) {
    // For plan, null disappears from the forwarded text while false is kept, since the field is
    // optional. images may be left out or empty, and is then not written, but null and a map are
    // refused. With a bad text and a bad ask in the same message ask is reported, because keys are
    // met in sorted order. An attachment follows the same rules as a message: the unknown url is
    // dropped, its fields are written in fixed order whatever order they came in, and one
    // incomplete entry refuses the whole message, even after two good ones.
    check_table({
        {R"({"t":"chat_send","text":"hi"})", R"({"t":"chat_send","text":"hi"})"},
        {R"({"t":"chat_send","session":null,"text":"hi","images":[],"folder":null,"plan":false,"place":null,"ask":null})",
         R"({"t":"chat_send","text":"hi","plan":false})"},
        {R"({"t":"chat_send","text":""})", R"({"t":"chat_send","text":""})"},
        {R"({"t":"chat_send","session":"s1"})", "missing field `text`"},
        {R"({"t":"chat_send","Text":"hi"})", "missing field `text`"},
        {R"({"t":"chat_send","session":"","text":"hi"})", R"({"t":"chat_send","session":"","text":"hi"})"},
        {R"({"t":"chat_send","text":"hi","images":null})", "invalid type: null, expected a sequence"},
        {R"({"t":"chat_send","text":"hi","images":{}})", "invalid type: map, expected a sequence"},
        {R"({"t":"chat_send","text":"hi","images":[{"media_type":"image/png"}]})", "missing field `data`"},
        {R"({"t":"chat_send","text":"hi","images":[{}]})", "missing field `media_type`"},
        {R"({"t":"chat_send","text":"hi","images":["x"]})", R"(invalid type: string "x", expected struct Attachment)"},
        {R"({"t":"chat_send","text":"hi","images":[null]})", "invalid type: null, expected struct Attachment"},
        {R"({"t":"chat_send","text":"hi","images":[{"url":"u","data":"D","media_type":"text/plain"}]})",
         R"({"t":"chat_send","text":"hi","images":[{"media_type":"text/plain","data":"D"}]})"},
        {R"({"t":"chat_send","text":"hi","images":[{"media_type":"a","data":"1"},{"media_type":"b","data":"2"},{"media_type":"c"}]})",
         "missing field `data`"},
        {R"({"t":"chat_send","text":"hi","plan":"true"})", R"(invalid type: string "true", expected a boolean)"},
        {R"({"t":"chat_send","text":"hi","ask":1})", "invalid type: integer `1`, expected a boolean"},
        {R"({"t":"chat_send","text":"hi","plan":null})", R"({"t":"chat_send","text":"hi"})"},
        {R"({"t":"chat_send","text":5,"ask":1})", "invalid type: integer `1`, expected a boolean"},
        {R"({"t":"chat_rewind","text":"hi"})", "missing field `session`"},
        {R"({"t":"chat_rewind"})", "missing field `session`"},
        {R"({"t":"chat_rewind","session":"s1","at":null,"text":"hi"})", R"({"t":"chat_rewind","session":"s1","text":"hi"})"},
        {R"({"t":"chat_answer","session":"s1","id":"q1","answer":null})",
         R"({"t":"chat_answer","session":"s1","id":"q1","answer":null})"},
        {R"({"t":"chat_answer","session":"s1","id":"q1"})", "missing field `answer`"},
        {R"({"t":"chat_answer"})", "missing field `session`"},
        {R"({"t":"chat_answer","session":"s1"})", "missing field `id`"},
        {R"({"t":"chat_answer","session":"s1","id":7,"answer":1})", "invalid type: integer `7`, expected a string"},
        {R"({"t":"chat_stop","session":"s1","reason":"x"})", R"({"t":"chat_stop","session":"s1"})"},
        {R"({"t":"chat_stop"})", "missing field `session`"},
        {R"({"t":"chat_refine","text":"draft"})", R"({"t":"chat_refine","text":"draft"})"},
    });
}

// Covers archiving, renaming, deleting, searching and paging through conversations.
TEST(ClientMsgFamilies, ConversationListAndHistory) {
    // The before value is a signed 64-bit number: 9223372036854775807 passes, one more is refused,
    // and so are 12.5 and the string 12, since neither fractions nor strings are converted. The
    // string false is likewise no boolean. An empty title is accepted, so only presence and type
    // are checked at this level. Extra members are dropped without a complaint, which means that
    // all on chat_delete has no effect and the message still names one session.
    check_table({
        {R"({"t":"chat_archive","session":"s1","archived":false})", R"({"t":"chat_archive","session":"s1","archived":false})"},
        {R"({"t":"chat_archive","session":"s1"})", "missing field `archived`"},
        {R"({"t":"chat_archive","session":"s1","archived":"false"})",
         R"(invalid type: string "false", expected a boolean)"},
        {R"({"t":"chat_archive"})", "missing field `session`"},
        {R"({"t":"chat_rename"})", "missing field `session`"},
        {R"({"t":"chat_rename","session":"s1"})", "missing field `title`"},
        {R"({"t":"chat_rename","session":"s1","title":""})", R"({"t":"chat_rename","session":"s1","title":""})"},
        {R"({"t":"chat_history","session":"s1","before":null})", R"({"t":"chat_history","session":"s1"})"},
        {R"({"t":"chat_history","session":"s1","before":-7})", R"({"t":"chat_history","session":"s1","before":-7})"},
        {R"({"t":"chat_history","session":"s1","before":9223372036854775807})",
         R"({"t":"chat_history","session":"s1","before":9223372036854775807})"},
        {R"({"t":"chat_history","session":"s1","before":9223372036854775808})",
         "invalid value: integer `9223372036854775808`, expected i64"},
        {R"({"t":"chat_history","session":"s1","before":12.5})", "invalid type: floating point `12.5`, expected i64"},
        {R"({"t":"chat_history","session":"s1","before":"12"})", R"(invalid type: string "12", expected i64)"},
        {R"({"t":"chat_search","q":"a"})", R"({"t":"chat_search","q":"a"})"},
        {R"({"t":"chat_search","q":null})", "invalid type: null, expected a string"},
        {R"({"t":"chat_delete","session":"s1","all":true})", R"({"t":"chat_delete","session":"s1"})"},
        {R"({"t":"chat_list","session":"s1"})", R"({"t":"chat_list"})"},
        {R"({"t":"chat_delete_all","x":null})", R"({"t":"chat_delete_all"})"},
        {R"({"t":"chat_export"})", "missing field `session`"},
        {R"({"t":"chat_transcript","session":1})", "invalid type: integer `1`, expected a string"},
    });
}

// Covers the limit resets and the shop messages.
TEST(ClientMsgFamilies, UsageLimitAndShop) {
    // fresh and note may be absent, and then take false and the empty string. Unlike takeover on
    // hello they are written even at these defaults, so the forwarded text is longer than the
    // input. Having a default does not make null acceptable: both fields refuse it. An empty
    // grant_id passes, while the number 17 is refused rather than turned into a string.
    check_table({
        {R"({"t":"limit_resets"})", R"({"t":"limit_resets","fresh":false})"},
        {R"({"t":"limit_resets","fresh":true})", R"({"t":"limit_resets","fresh":true})"},
        {R"({"t":"limit_resets","fresh":null})", "invalid type: null, expected a boolean"},
        {R"({"t":"limit_resets","fresh":"true"})", R"(invalid type: string "true", expected a boolean)"},
        {R"({"t":"limit_reset_use"})", "missing field `grant_id`"},
        {R"({"t":"limit_reset_use","grant_id":17})", "invalid type: integer `17`, expected a string"},
        {R"({"t":"limit_reset_use","grant_id":""})", R"({"t":"limit_reset_use","grant_id":""})"},
        {R"({"t":"shop_order","plan":"p1"})", R"({"t":"shop_order","plan":"p1","note":""})"},
        {R"({"t":"shop_order","note":"paid"})", "missing field `plan`"},
        {R"({"t":"shop_order","plan":"p1","note":null})", "invalid type: null, expected a string"},
        {R"({"t":"shop_get","plan":"p1"})", R"({"t":"shop_get"})"},
    });
}

// Covers renewals, invoices, support tickets and problem reports.
TEST(ClientMsgFamilies, SubscriptionSupportAndReport) {
    // Ticket numbers are signed 64-bit, so -1 passes and 9223372036854775808, one above the
    // maximum, is refused. Written as 1e3 a number counts as floating point although it is whole,
    // and the refusal shows it as 1000.0. A key Ticket with a capital letter is an unknown member,
    // so the row reports ticket as missing. On sub_renew and report the defaulted fields are
    // filled in and written out: a report with only its text gains an empty log, version and os.
    check_table({
        {R"({"t":"sub_renew"})", R"({"t":"sub_renew","lang":"","up":false})"},
        {R"({"t":"sub_renew","lang":"fr","up":true})", R"({"t":"sub_renew","lang":"fr","up":true})"},
        {R"({"t":"sub_renew","up":null})", "invalid type: null, expected a boolean"},
        {R"({"t":"sub_renew","lang":5})", "invalid type: integer `5`, expected a string"},
        {R"({"t":"sub_renew","up":false})", R"({"t":"sub_renew","lang":"","up":false})"},
        {R"({"t":"invoice_open"})", "missing field `number`"},
        {R"({"t":"invoice_open","number":17})", "invalid type: integer `17`, expected a string"},
        {R"({"t":"invoice_open","number":""})", R"({"t":"invoice_open","number":""})"},
        {R"({"t":"ticket_get","ticket":9223372036854775807})", R"({"t":"ticket_get","ticket":9223372036854775807})"},
        {R"({"t":"ticket_get","ticket":9223372036854775808})",
         "invalid value: integer `9223372036854775808`, expected i64"},
        {R"({"t":"ticket_get","ticket":-1})", R"({"t":"ticket_get","ticket":-1})"},
        {R"({"t":"ticket_get","ticket":"17"})", R"(invalid type: string "17", expected i64)"},
        {R"({"t":"ticket_get","ticket":1e3})", "invalid type: floating point `1000.0`, expected i64"},
        {R"({"t":"ticket_get","ticket":null})", "invalid type: null, expected i64"},
        {R"({"t":"ticket_get","Ticket":1})", "missing field `ticket`"},
        {R"({"t":"ticket_new"})", "missing field `subject`"},
        {R"({"t":"ticket_new","subject":"s"})", "missing field `text`"},
        {R"({"t":"ticket_new","subject":"","text":""})", R"({"t":"ticket_new","subject":"","text":""})"},
        {R"({"t":"ticket_reply","text":"x"})", "missing field `ticket`"},
        {R"({"t":"ticket_reply"})", "missing field `ticket`"},
        {R"({"t":"ticket_close","ticket":3,"subject":"x"})", R"({"t":"ticket_close","ticket":3})"},
        {R"({"t":"report","text":"r"})", R"({"t":"report","text":"r","log":"","version":"","os":""})"},
        {R"({"t":"report","log":"l"})", "missing field `text`"},
        {R"({"t":"report","text":"r","log":null})", "invalid type: null, expected a string"},
        {R"({"t":"sub_get","x":1})", R"({"t":"sub_get"})"},
        {R"({"t":"ticket_list","x":{}})", R"({"t":"ticket_list"})"},
    });
}

// Covers uploading, listing, fetching and removing files, and undo and shell commands.
TEST(ClientMsgFamilies, CloudFilesAndShell) {
    // seq is 32 bits wide and size 64: 4294967295 is the last good seq and 4294967296 is refused,
    // while size takes 18446744073709551615. A negative number is an invalid value in both. name
    // is dropped when absent, but last and size are always written out. In the final row the
    // string given for seq causes no error, because file_cancel has no such field and an unknown
    // member is never typed.
    check_table({
        {R"({"t":"file_put","id":"f","seq":0,"data":"","sum":"s"})",
         R"({"t":"file_put","id":"f","seq":0,"data":"","sum":"s","last":false,"size":0})"},
        {R"({"t":"file_put","id":"f","seq":0,"data":"","sum":"s","last":true,"name":"a.txt","size":0})",
         R"({"t":"file_put","id":"f","seq":0,"data":"","sum":"s","last":true,"name":"a.txt","size":0})"},
        {R"({"t":"file_put","id":"f","seq":4294967295,"data":"","sum":"s"})",
         R"({"t":"file_put","id":"f","seq":4294967295,"data":"","sum":"s","last":false,"size":0})"},
        {R"({"t":"file_put","id":"f","seq":4294967296,"data":"","sum":"s"})",
         "invalid value: integer `4294967296`, expected u32"},
        {R"({"t":"file_put","id":"f","seq":-1,"data":"","sum":"s"})", "invalid value: integer `-1`, expected u32"},
        {R"({"t":"file_put","id":"f","seq":0,"data":"","sum":"s","size":18446744073709551615})",
         R"({"t":"file_put","id":"f","seq":0,"data":"","sum":"s","last":false,"size":18446744073709551615})"},
        {R"({"t":"file_put","id":"f","seq":0,"data":"","sum":"s","size":-5})", "invalid value: integer `-5`, expected u64"},
        {R"({"t":"file_put","id":"f","seq":0,"data":"","sum":"s","last":1})", "invalid type: integer `1`, expected a boolean"},
        {R"({"t":"file_put","id":"f","seq":0,"data":"","sum":"s","last":"true"})",
         R"(invalid type: string "true", expected a boolean)"},
        {R"({"t":"file_put","id":"f","seq":0,"data":"","sum":"s","last":null})", "invalid type: null, expected a boolean"},
        {R"({"t":"file_put","id":"f","seq":0.0,"data":"","sum":"s"})", "invalid type: floating point `0.0`, expected u32"},
        {R"({"t":"file_list","id":"l"})", R"({"t":"file_list","id":"l","path":""})"},
        {R"({"t":"file_list","id":"l","path":null})", "invalid type: null, expected a string"},
        {R"({"t":"file_get","id":"p","path":"a"})", R"({"t":"file_get","id":"p","path":"a","offset":0})"},
        {R"({"t":"file_get","id":"p"})", "missing field `path`"},
        {R"({"t":"file_get","id":"p","path":"a","offset":-1})", "invalid value: integer `-1`, expected u64"},
        {R"({"t":"file_remove","id":"r"})", "missing field `path`"},
        {R"({"t":"cloud_undo"})", "missing field `id`"},
        {R"({"t":"cloud_undo","id":"u","session":"s"})", "missing field `step`"},
        {R"({"t":"shell_run","id":"s","command":""})", R"({"t":"shell_run","id":"s","command":""})"},
        {R"({"t":"file_cancel","id":"f","seq":"junk"})", R"({"t":"file_cancel","id":"f"})"},
    });
}

// Covers moving conversations in pieces, and local backup and restore.
TEST(ClientMsgFamilies, ConversationTransferAndBackup) {
    // The same member name can follow different rules: last may be left out of conv_put, where it
    // becomes false, but is required in local_restore_chunk. Whoever changes one of them should
    // not assume that the other behaves alike. offset starts at 0 when absent and refuses null,
    // negative numbers and fractions. conv_put has no size field, so a size sent with it is
    // dropped and not checked.
    check_table({
        {R"({"t":"conv_get","session":"s"})", R"({"t":"conv_get","session":"s","offset":0})"},
        {R"({"t":"conv_get","session":"s","offset":null})", "invalid type: null, expected u64"},
        {R"({"t":"conv_get","session":"s","offset":-1})", "invalid value: integer `-1`, expected u64"},
        {R"({"t":"conv_get","session":"s","offset":1.5})", "invalid type: floating point `1.5`, expected u64"},
        {R"({"t":"conv_put","session":"s","data":"d","sum":"x"})",
         R"({"t":"conv_put","session":"s","offset":0,"data":"d","sum":"x","last":false})"},
        {R"({"t":"conv_put","session":"s","data":"d"})", "missing field `sum`"},
        {R"({"t":"conv_put","session":"s"})", "missing field `data`"},
        {R"({"t":"conv_put","session":"s","data":"d","sum":"x","size":3})",
         R"({"t":"conv_put","session":"s","offset":0,"data":"d","sum":"x","last":false})"},
        {R"({"t":"local_restore_chunk","id":"r","seq":0,"data":"d"})", "missing field `last`"},
        {R"({"t":"local_restore_chunk"})", "missing field `id`"},
        {R"({"t":"local_restore_chunk","id":"r","seq":4294967296,"data":"d","last":true})",
         "invalid value: integer `4294967296`, expected u32"},
        {R"({"t":"local_backup_done","name":"b.tgz"})", "missing field `size`"},
        {R"({"t":"local_backup_done"})", "missing field `name`"},
        {R"({"t":"conv_stored","session":"s"})", "missing field `digest`"},
        {R"({"t":"conv_move"})", "missing field `session`"},
        {R"({"t":"conv_cancel","session":"s"})", R"({"t":"conv_cancel","session":"s"})"},
        {R"({"t":"local_backup","x":1})", R"({"t":"local_backup"})"},
    });
}

// Covers the account, settings, instructions and plugin messages.
TEST(ClientMsgFamilies, AccountSettingsAndPlugins) {
    // q can be left out, and the forwarded text then has no q either, but null in its place is
    // refused. values works the other way round: it must be present, yet null is a valid content
    // and is forwarded as it is. Members sent with account_get are dropped whatever their shape,
    // nested objects and arrays included.
    check_table({
        {R"({"t":"plugins_get"})", R"({"t":"plugins_get"})"},
        {R"({"t":"plugins_get","q":null})", "invalid type: null, expected a string"},
        {R"({"t":"plugins_get","q":"lint"})", R"({"t":"plugins_get","q":"lint"})"},
        {R"({"t":"settings_set","values":null})", R"({"t":"settings_set","values":null})"},
        {R"({"t":"settings_set"})", "missing field `values`"},
        {R"({"t":"instructions_set","text":""})", R"({"t":"instructions_set","text":""})"},
        {R"({"t":"instructions_set"})", "missing field `text`"},
        {R"({"t":"account_code"})", "missing field `code`"},
        {R"({"t":"account_token","token":null})", "invalid type: null, expected a string"},
        {R"({"t":"plugin_install"})", "missing field `id`"},
        {R"({"t":"plugin_remove","id":false})", "invalid type: boolean `false`, expected a string"},
        {R"({"t":"account_get","state":{"x":1},"y":[1]})", R"({"t":"account_get"})"},
        {R"({"t":"account_token_login"})", R"({"t":"account_token_login"})"},
    });
}

}  // namespace
