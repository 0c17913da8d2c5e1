/*
 * Checks chat_to_ui, which turns one message body into a single "chat:" line for the UI or gives
 * nothing. One table pairs accepted bodies with their exact lines, a second lists bodies that must
 * give nothing, and a last test parses a line back to check the escaping. The first table compares
 * text, so key order, number format and omitted members all count.
 */
#include "core/session/chat.hpp"

#include <gtest/gtest.h>

#include "protocol/json.hpp"

using namespace varnel::core;

namespace {

std::string line(std::string_view body) { return chat_to_ui(body).value_or("<none>"); }

// "chat_event", "chat_history", "chat_transcript" and "chat_sessions" lose their prefix in "t",
// while "chat_search_hits" keeps it. Free-form values pass through with their keys sorted at each
// depth, and numbers keep their kind: 2.0 stays 2.0, and 18446744073709551615, the largest
// unsigned 64-bit integer, keeps its digits.
TEST(ChatToUi, EachKindIsWrittenKeySorted) {
    struct Case {
        const char* body;
        // Some missing members are filled in: a history without "more" and "before" gets false and
        // null, and an event without "id" gets 0. Array forms go by position:
        // [9,6,"assistant","a"] is id, at, kind, text.
        const char* want;
    } cases[] = {
        {R"({"t":"chat_event","session":"s1","kind":"delta","text":"hi"})",
         R"(chat:{"kind":"delta","session":"s1","t":"event","text":"hi"})"},
        // unknown members vanish; the array form reads the same
        {R"({"seq":7,"t":"chat_event","session":"s1","kind":"delta","text":"hi"})",
         R"(chat:{"kind":"delta","session":"s1","t":"event","text":"hi"})"},
        {R"(["chat_event","s1","delta","hi"])", R"(chat:{"kind":"delta","session":"s1","t":"event","text":"hi"})"},
        {R"({"t":"settings","values":{"z":1,"a":{"y":2.0,"b":[-1]}}})",
         R"(chat:{"t":"settings","values":{"a":{"b":[-1],"y":2.0},"z":1}})"},
        {R"({"t":"settings","values":null})", R"(chat:{"t":"settings","values":null})"},
        {R"({"t":"settings","values":1.5e300})", R"(chat:{"t":"settings","values":1.5e+300})"},
        {R"({"t":"settings","values":[3,"x"]})", R"(chat:{"t":"settings","values":[3,"x"]})"},
        {R"({"t":"instructions","text":"be brief"})", R"(chat:{"t":"instructions","text":"be brief"})"},
        {R"({"t":"account","state":{"plan":"pro","id":18446744073709551615}})",
         R"(chat:{"state":{"id":18446744073709551615,"plan":"pro"},"t":"account"})"},
        {R"({"t":"cloud","state":[]})", R"(chat:{"state":[],"t":"cloud"})"},
        {R"({"t":"plugins","state":false})", R"(chat:{"state":false,"t":"plugins"})"},
        {R"({"t":"chat_history","session":"s","events":[]})",
         R"(chat:{"before":null,"events":[],"more":false,"session":"s","t":"history"})"},
        {R"({"t":"chat_history","session":"s","more":true,"before":-3,)"
         R"("events":[{"at":5,"kind":"user","text":"q"},[9,6,"assistant","a"]]})",
         R"(chat:{"before":-3,"events":[{"at":5,"id":0,"kind":"user","text":"q"},)"
         R"({"at":6,"id":9,"kind":"assistant","text":"a"}],"more":true,"session":"s","t":"history"})"},
        {R"({"t":"chat_transcript","session":"s","text":"# T","done":true})",
         R"(chat:{"done":true,"session":"s","t":"transcript","text":"# T"})"},
        {R"({"t":"chat_search_hits","q":"x","hits":[]})", R"(chat:{"hits":[],"q":"x","t":"chat_search_hits"})"},
        {R"({"t":"chat_search_hits","q":"fix","hits":[{"session":"s1","snippet":"the fix","at":7},["s2","a fix",-1]]})",
         R"(chat:{"hits":[{"at":7,"session":"s1","snippet":"the fix"},{"at":-1,"session":"s2","snippet":"a fix"}],)"
         R"("q":"fix","t":"chat_search_hits"})"},
        {R"({"t":"chat_sessions","sessions":[{"id":"a","title":"T","created_at":1,"updated_at":2,"running":false}]})",
         R"(chat:{"sessions":[{"created_at":1,"id":"a","running":false,"title":"T","updated_at":2}],"t":"sessions"})"},
        {R"({"t":"chat_sessions","sessions":[{"id":"a","title":"T","created_at":1,"updated_at":2,"running":true,)"
         R"("device":"pc","project":"p","project_id":"p1","folder":"/w","archived":true,"on_computer":true},)"
         R"({"id":"b","title":"U","created_at":3,"updated_at":4,"running":false,"archived":false,"on_computer":false,"project":null}]})",
         R"(chat:{"sessions":[{"archived":true,"created_at":1,"device":"pc","folder":"/w","id":"a","on_computer":true,)"
         R"("project":"p","project_id":"p1","running":true,"title":"T","updated_at":2},)"
         R"({"created_at":3,"id":"b","running":false,"title":"U","updated_at":4}],"t":"sessions"})"},
    };
    // In a session, "archived" and "on_computer" are written only when true, and a null "project"
    // is dropped, but "running" is written even when false.
    for (const auto& c : cases) EXPECT_EQ(line(c.body), c.want) << c.body;
}

TEST(ChatToUi, OtherMessagesAndBadBodiesGiveNothing) {
    // The first five are well formed but of kinds that give no chat line. The others are empty,
    // broken, followed by more text, of a missing or unknown type, or have a member missing or of
    // the wrong type. An event without "at" is refused, though one without "id" is not.
    const char* bodies[] = {
        R"({"t":"error","message":"no"})",
        R"({"t":"usage","today":[0,0,0,0,0,0,0],"week":[0,0,0,0,0,0,0],"month":[0,0,0,0,0,0,0]})",
        R"({"t":"challenge","nonce":"n"})",
        R"({"t":"policy","network":true})",
        R"({"t":"endpoint","url":"wss://x"})",
        "",
        "   ",
        "{",
        R"({"t":"chat_event","session":"s1","kind":"delta","text":"hi"} x)",
        R"({"t":"chat_event","session":"s1","kind":"delta","text":"hi"}{})",
        R"({"session":"s1","kind":"delta","text":"hi"})",
        R"({"t":"chat_party","session":"s1"})",
        R"({"t":"chat_event","session":"s1","kind":"delta"})",
        R"({"t":"chat_event","session":1,"kind":"delta","text":"hi"})",
        R"({"t":"chat_history","session":"s","events":[{"kind":"user","text":"q"}]})",
        R"({"t":"chat_search_hits","q":"x","hits":[{"session":"s1","snippet":"a"}]})",
        "\xFF\xFE",
    };
    for (const char* b : bodies) EXPECT_FALSE(chat_to_ui(b).has_value()) << b;
    // white space after the value is allowed
    EXPECT_TRUE(chat_to_ui(" {\"t\":\"instructions\",\"text\":\"\"}\n\t").has_value());
}

TEST(ChatToUi, TextsSurviveTheRoundTrip) {
    // Covers what JSON must escape, a DEL byte, and characters of three and four bytes in UTF-8.
    const std::string text = "quote \" back \\ nl \n tab \t bell \x07 del \x7F \xE4\xB8\xAD\xE6\x96\x87 \xF0\x9F\x98\x80";
    std::string body = R"({"t":"chat_event","session":"s","kind":"k","text":)";
    // Adds the quotes and the escapes itself, so the body above stops at the colon.
    varnel::json::write_string(body, text);
    body += "}";
    auto l = chat_to_ui(body);
    ASSERT_TRUE(l);
    // Must hold before the line is parsed, as the JSON starts right after these five characters.
    ASSERT_EQ(l->substr(0, 5), "chat:");
    auto v = varnel::json::parse(l->substr(5));
    EXPECT_EQ(v.get("text")->as_string(), text);
    // The text holds a line feed, which must stay escaped, or one message would become two lines.
    EXPECT_EQ(l->find('\n'), std::string::npos);
}

}  // namespace
