// The six browser tools and the page reading against Debian's Chromium on a
// private Xvfb, on fixture pages opened from file://. What the tools did to a
// page is checked from outside with playwright-core over connectOverCDP.
#include <gtest/gtest.h>

#include "core/browser/devtools_commands.hpp"
#include "core/browser/page_reading.hpp"
#include "core/browser/tests/browser_test_util.hpp"
#include "protocol/base64.hpp"
#include "testing/child_process.hpp"

namespace varnel::core::inline browser {
namespace {

using namespace std::chrono_literals;
using test::BrowserEnv;
using test::TestRuntime;

std::string fixture_url(const std::string& page) {
    return "file://" + std::string(VARNEL_SOURCE_DIR) + "/core/browser/tests/data/" + page;
}

// One browser with a page open, and playwright-core looking at that page.
class BrowserPage {
public:
    // Opens `page` (none: the browser stays on its blank page).
    explicit BrowserPage(const char* page) {
        // The browser must be running before its port can be looked up below. The session is kept
        // for tests that call the connection directly, as the scrolling test does with
        // cdp_evaluate.
        session_ = rt_.run(ensure_browser());
        // open() reports a failure in its answer and does not throw. The answer is dropped here,
        // so a page that did not open shows up in the test's own checks.
        if (page) open(page);
        auto running = list_profile_browsers();
        if (running.empty() || !running[0].port) throw std::runtime_error("no debugging port");
        // The probe gets the debugging port as its argument. Its stdin is a pipe because look()
        // sends expressions through it.
        probe_ = std::make_unique<test::ChildProcess>(
            std::vector<std::string>{"node", std::string(VARNEL_SOURCE_DIR) + "/core/browser/tests/peers/page_probe.js",
                                     std::to_string(*running[0].port)},
            test::ChildOptions{.stdin_pipe = true});
        // Until this line arrives the probe is not connected, so no test may call look() before
        // the constructor has returned.
        if (!probe_->next_prefix("ready", 60s)) throw std::runtime_error("playwright did not connect");
    }
    // The probe lets go of the browser first, then the session is released while the runtime that
    // carries its connection still runs.
    ~BrowserPage() {
        probe_.reset();
        session_.reset();
    }

    // Runs a browser tool; the answer, or {"error": the failure's text}.
    json::Value tool(const std::string& name, json::Value arguments = json::Value::object()) {
        // Only an Error becomes an answer. The runtime_error that run() throws when a call does
        // not finish in time passes through and fails the test.
        try {
            return rt_.run(run_browser_tool(name, std::move(arguments)));
        } catch (const Error& e) {
            return json::Object{{"error", e.message()}};
        }
    }
    json::Value open(const std::string& page) { return tool("browser_open", json::Object{{"url", fixture_url(page)}}); }
    // A null `scroll` leaves the argument out, while "" is sent as an empty word. An answer
    // without a text, such as a failure, comes back whole as JSON, so a test can compare the error
    // through the same call.
    std::string read_text(const char* scroll = nullptr) {
        json::Value args = json::Value::object();
        if (scroll) args["scroll"] = scroll;
        json::Value r = tool("browser_read", std::move(args));
        const json::Value* text = r.get("text");
        return text && text->is_string() ? text->as_string() : json::to_string(r);
    }
    // The JSON of a page expression's value, as playwright sees it.
    std::string look(const std::string& expression) {
        // Each expression is answered by one line, which is read here even when the caller ignores
        // the value. Left unread, it would be taken for the answer to the next expression. After
        // 60 seconds without a line the result is "(no answer)", which is not JSON and so matches
        // no expected value.
        probe_->send("eval " + expression);
        auto line = probe_->next_line(60s);
        return line.value_or("(no answer)");
    }
    TestRuntime& rt() { return rt_; }
    const std::shared_ptr<BrowserSession>& session() const { return session_; }

private:
    // The order of these members matters. They are destroyed in reverse, so rt_ shuts the browser
    // down while env_ still holds its screen, data folder and environment variables.
    BrowserEnv env_;
    TestRuntime rt_;
    std::shared_ptr<BrowserSession> session_;
    std::unique_ptr<test::ChildProcess> probe_;
};

// When the tool succeeded unexpectedly, the text returned holds the whole answer, so the failed
// comparison shows what came back.
std::string error_of(const json::Value& answer) {
    const json::Value* e = answer.get("error");
    return e && e->is_string() ? e->as_string() : "(no error: " + json::to_string(answer) + ")";
}

// The reading expected for form.html, with the word URL standing in for the address. The tests
// below use its numbers as refs: 1 is the Name field, 2 the notes, 3 and 4 the two lists, 12 the
// inner button. A change to the fixture that shifts the numbers has to be followed there too.
const char* const kFormReading = R"(Order form
URL


## Prices
Prices
Fill in the form below.
Name
[1] input:text (Name) value="old"
[2] textarea (Notes)
Size
[3] select "Small Large" (Size Small Large) = "Small" options: Small | Large
[4] select "Red Blue" (Colour) = "Red" options: Red | Blue
[5] input:password (Password)
[6] input:checkbox (I agree) value="on" checked
I agree
[7] button "Later" disabled
[8] link "Top"
[9] link "Script link"
[10] link "Help" → help.html
[11] button "Outer Inner"
[12] button "Inner")";

std::string form_reading() {
    std::string golden = kFormReading;
    // find() takes the first "URL", so no line above the address may contain that word.
    golden.replace(golden.find("URL"), 3, fixture_url("form.html"));
    return golden;
}

TEST(PageReading, AFormPageReadsAsItsNumberedLines) {
    BrowserPage page(nullptr);
    // A fresh browser shows the blank page.
    EXPECT_EQ(json::to_string(page.tool("browser_read")),
              R"j({"text":"(the browser shows a blank page: it was just started or reopened; use browser_open with )j"
              R"j(the address you want)","title":"","url":"about:blank"})j");
    json::Value opened = page.open("form.html");
    // get() gives null for a missing member. The null value used in its place makes the check fail
    // with a readable difference where a plain dereference would crash.
    EXPECT_EQ(opened.get("text") ? *opened.get("text") : json::Value(), json::Value(form_reading()));
    EXPECT_EQ(opened.get("title") ? *opened.get("title") : json::Value(), json::Value("Order form"));
    EXPECT_EQ(opened.get("url") ? *opened.get("url") : json::Value(), json::Value(fixture_url("form.html")));
    // Read again: the same numbers on the same elements, and only on them.
    EXPECT_EQ(page.read_text(), form_reading());
    // The number is kept on the element itself, in its data-quarnref attribute. Attribute values
    // are strings, so the JSON has quotes here, while the count below is a bare number.
    EXPECT_EQ(page.look("document.getElementById('target').dataset.quarnref"), R"("12")");
    EXPECT_EQ(page.look("document.querySelectorAll('[data-quarnref]').length"), "12");
    EXPECT_EQ(page.look("document.querySelector('.gone button').dataset.quarnref === undefined"), "true");
}

TEST(BrowserTools, TypingReplacesAppendsClearsAndPressesEnter) {
    BrowserPage page("form.html");
    auto name_value = [&] { return page.look("document.getElementById('name').value"); };
    // No browser_read comes before this: opening the page already made a reading, and its numbers
    // can be used at once.
    EXPECT_EQ(json::to_string(page.tool("browser_type", json::Object{{"ref", 1}, {"text", "hello"}})),
              R"({"text":"typed into [1]"})");
    EXPECT_EQ(name_value(), R"("hello")");
    page.tool("browser_type", json::Object{{"ref", 1}, {"text", " world"}, {"append", true}});
    EXPECT_EQ(name_value(), R"("hello world")");
    page.tool("browser_type", json::Object{{"ref", 1}, {"text", ""}});
    EXPECT_EQ(name_value(), R"("")");
    // The text sent holds a real line break. look() returns JSON, so the raw string below spells
    // the same break as a backslash and an n.
    page.tool("browser_type", json::Object{{"ref", 2}, {"text", "two\nlines"}});
    EXPECT_EQ(page.look("document.getElementById('notes').value"), R"("two\nlines")");

    // The page logs its events in window.seen. Emptying the log first leaves only the events of
    // the next call to compare.
    page.look("window.seen.length = 0");
    // The field is already empty from the step above, yet Delete is still expected in the log, and
    // "q" itself causes no key events. With enter set the answer also carries the page's title,
    // which the plain answer to typing does not.
    json::Value entered = page.tool("browser_type", json::Object{{"ref", 1}, {"text", "q"}, {"enter", true}});
    EXPECT_EQ(entered.get("title") ? *entered.get("title") : json::Value(), json::Value("Order form"));
    EXPECT_EQ(name_value(), R"("q")");
    // Delete carries no text (no keypress); Enter carries "\r" (a keypress).
    EXPECT_EQ(page.look("window.seen.filter(function (s) { return s.startsWith('key'); })"),
              R"(["keydown:Delete:Delete:46","keyup:Delete:Delete:46","keydown:Enter:Enter:13",)"
              R"("keypress:Enter:Enter:13","keyup:Enter:Enter:13"])");
}

TEST(BrowserTools, PickingAnOptionOfADropDownList) {
    BrowserPage page("form.html");
    // The cases share one page and run in order, so each starts from the value the one before
    // left. A name that is not found must change nothing: after "Yellow" the list still has S.
    // Empty text picks the first option, since every name contains it. The failure text shows the
    // name quoted and escaped, so a tab appears as \t.
    struct Case {
        int ref;
        const char* text;
        const char* answer;  // or the failure
        const char* value;   // the select's value afterwards
    } cases[] = {
        {4, "Blue", "picked Blue", "Blue"},
        {4, "red", "picked Red", "Red"},  // the lower-case containment test
        {4, "Blue", "picked Blue", "Blue"},
        {4, "Red", "picked Red", "Red"},  // the exact test on the trimmed text
        {3, "Large", "picked Large", "L"},
        // One pass over the options: "small" contains "l" before Large's value matches.
        {3, "L", "picked Small", "S"},
        {3, "Large", "picked Large", "L"},
        {3, "", "picked Small", "S"},
        {3, "Yellow", R"(no option named "Yellow" in [3]; browser_read lists its options)", "S"},
        {3, "a\"b\\\t", R"(no option named "a\"b\\\t" in [3]; browser_read lists its options)", "S"},
    };
    // Emptied once for all cases, so the first four entries checked below belong to the first two
    // picks, both in the colour list.
    page.look("window.seen.length = 0");
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.ref) + " " + c.text);
        json::Value answer = page.tool("browser_type", json::Object{{"ref", c.ref}, {"text", c.text}});
        const json::Value* text = answer.get("text");
        // An answer without a text is a failure, so the same column holds either the success text
        // or the error.
        EXPECT_EQ(text ? text->as_string() : error_of(answer), c.answer);
        const char* id = c.ref == 3 ? "size" : "colour";
        EXPECT_EQ(page.look(std::string("document.getElementById('") + id + "').value"),
                  std::string("\"") + c.value + "\"");
    }
    // A pick fires input, then change, both bubbling, and nothing else.
    EXPECT_EQ(page.look("window.seen.slice(0, 4)"),
              R"(["input:colour:true","change:colour:true","input:colour:true","change:colour:true"])");
    // Picking must not go through the mouse or the keyboard: an event of another kind in the log
    // would make this count more than 0.
    EXPECT_EQ(page.look("window.seen.filter(function (s) { return !s.startsWith('input') && "
                        "!s.startsWith('change'); }).length"),
              "0");
    EXPECT_EQ(error_of(page.tool("browser_click", json::Object{{"ref", 3}})),
              "[3] is a drop-down list: use browser_type with the option's text instead of clicking it");
}

TEST(BrowserTools, AClickIsOneLeftClickAtTheElementsCentre) {
    BrowserPage page("form.html");
    page.look("window.seen.length = 0");
    // Ref 12 is the button whose id is target, as the form reading test checks.
    json::Value answer = page.tool("browser_click", json::Object{{"ref", 12}});
    EXPECT_EQ(answer.get("title") ? *answer.get("title") : json::Value(), json::Value("Order form"));
    // Other kinds of events are filtered out. The four left must come in this order and once each,
    // so a second press or a double click would fail the check.
    EXPECT_EQ(page.look("window.seen.filter(function (s) { return s.startsWith('mouse') || s.startsWith('click'); })"),
              R"(["mousemove:0:0:0","mousedown:0:1:1","mouseup:0:0:1","click:0:0:1"])");
}

TEST(PageReading, ScrollWordsAndThePositionLine) {
    BrowserPage page("tall.html?screens=5");
    // Cuts the position line out of a reading. If no line break follows, find() gives npos and
    // substr() stops at the end of the text.
    auto position = [](const std::string& text) {
        auto from = text.find("(page is");
        return from == std::string::npos ? std::string("(none)") : text.substr(from, text.find('\n', from) - from);
    };
    struct Step {
        const char* scroll;
        const char* line;
    } steps[] = {
        {nullptr, "(page is 5.0 screens tall; at 0%)"},
        {"up", "(page is 5.0 screens tall; at 0%)"},
        {"down", "(page is 5.0 screens tall; at 21%)"},  // 0.85 of a screen of the 4 that scroll
        {"top", "(page is 5.0 screens tall; at 0%)"},
        {" down\t", "(page is 5.0 screens tall; at 21%)"},
        {"bottom", "(page is 5.0 screens tall; at 100%)"},
        {"", "(page is 5.0 screens tall; at 100%)"},
    };
    // The page is not reloaded between steps, so each one starts where the last left it. No word
    // and an empty word only read, "up" at the top stays at 0%, and white space around a word is
    // ignored.
    for (const auto& s : steps) {
        SCOPED_TRACE(s.scroll ? s.scroll : "(none)");
        EXPECT_EQ(position(page.read_text(s.scroll)), s.line);
    }
    // Scrolled by script, not by the tool: the position has to come from the page itself. One
    // screen of the four that scroll is 25%.
    page.rt().run(cdp_evaluate(page.session(), "window.scrollTo(0, innerHeight)"));
    EXPECT_EQ(position(page.read_text()), "(page is 5.0 screens tall; at 25%)");
    // The words are matched in lower case only, so "Down" is refused like an unknown word.
    for (const char* word : {"sideways", "Down"})
        EXPECT_EQ(page.read_text(word), std::string(R"({"error":"scroll must be down, up, top or bottom, not )") + word +
                                             "\"}");
    // 1.1 windows is not above 1.2: no position line.
    page.open("tall.html?screens=1.1");
    EXPECT_EQ(position(page.read_text()), "(none)");
}

TEST(PageReading, TheBudgetCutsTheReadingAndItsNumbers) {
    BrowserPage page("long.html");
    std::string text = page.read_text();
    const std::string note = "\n(\u2026 more text was cut; scroll or search within the page)";
    ASSERT_TRUE(text.ends_with(note)) << text.substr(text.size() - 200);
    // The last numbered element, and the first that got no number.
    auto at = text.rfind("] button \"Button ");
    ASSERT_NE(at, std::string::npos);
    // `at` points at the bracket that closes the number. The nearest "[" before it opens the
    // number, and stoi stops at the closing one.
    int last = std::stoi(text.substr(text.rfind('[', at) + 1));
    // The exact count is left open; the bounds only require that many elements were numbered and
    // that the cut came early enough.
    EXPECT_GT(last, 50);
    EXPECT_LT(last, 300);
    // Elements past the cut must not be marked. If the last number is 120, exactly 120 elements
    // carry the attribute and a click on 121 finds nothing.
    EXPECT_EQ(page.look("document.querySelectorAll('[data-quarnref]').length"), std::to_string(last));
    EXPECT_EQ(error_of(page.tool("browser_click", json::Object{{"ref", last + 1}})),
              "there is no element [" + std::to_string(last + 1) +
                  "] on the page now; call browser_read again and use its numbers");
    // A cut inside an emoji leaves half a surrogate pair, read as U+FFFD.
    page.open("emoji.html");
    // The last line holds 299 letters and then the first half of the emoji, 300 UTF-16 units
    // together. The three bytes after the letters are U+FFFD in UTF-8, and no note about cut text
    // follows them.
    std::string emoji = page.read_text();
    EXPECT_TRUE(emoji.ends_with("\n" + std::string(299, 'a') + "\xEF\xBF\xBD")) << emoji;
}

TEST(BrowserTools, ArgumentsAndFailures) {
    BrowserPage page("form.html");
    const std::string ref_required = "ref (the element's number from browser_read) is required";
    const std::string only = "only http, https and file links can be opened";
    // A ref given as a string, as 3.0 or as -1 counts as missing, so only a non-negative JSON
    // integer is taken. 99 has the right form and fails later, with a different text. For
    // browser_open, null arguments and a blank url both count as no url, and an upper-case scheme
    // is refused.
    struct Case {
        const char* tool;
        json::Value arguments;
        std::string error;  // the whole text, or its start when it ends in "*"
    } cases[] = {
        {"browser_open", json::Value::object(), "url is required"},
        {"browser_open", json::Object{{"url", 5}}, "url is required"},
        {"browser_open", json::Object{{"url", " \t "}}, "url is required"},
        {"browser_open", nullptr, "url is required"},
        {"browser_open", json::Object{{"url", "HTTP://example.org"}}, only},
        {"browser_open", json::Object{{"url", "ftp://example.org"}}, only},
        {"browser_open", json::Object{{"url", "example.org?u=http://x"}}, only},
        {"browser_open", json::Object{{"url", " http://127.0.0.1:1/ "}}, "could not open http://127.0.0.1:1/: net::*"},
        // Sent as https://about:blank, which the browser refuses as an address.
        {"browser_open", json::Object{{"url", "about:blank"}}, "Cannot navigate to invalid URL"},
        {"browser_click", json::Object{{"ref", "3"}}, ref_required},
        {"browser_click", json::parse(R"({"ref":3.0})"), ref_required},
        {"browser_click", json::Object{{"ref", -1}}, ref_required},
        {"browser_type", json::Object{{"text", "x"}}, ref_required},
        {"browser_click", json::Object{{"ref", 99}},
         "there is no element [99] on the page now; call browser_read again and use its numbers"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.tool) + " " + json::to_string(c.arguments));
        std::string error = error_of(page.tool(c.tool, c.arguments));
        // The star leaves the end open: for the port that refuses connections, whichever network
        // error code follows "net::" is accepted.
        if (c.error.ends_with("*")) EXPECT_TRUE(error.starts_with(c.error.substr(0, c.error.size() - 1))) << error;
        else EXPECT_EQ(error, c.error);
    }
    // Taken after all the failures above, so it also shows that the browser still works after
    // them.
    json::Value shot = page.tool("browser_screenshot");
    EXPECT_EQ(shot.get("media_type") ? *shot.get("media_type") : json::Value(), json::Value("image/jpeg"));
    ASSERT_TRUE(shot.get("base64") && shot.get("base64")->is_string());
    auto jpeg = protocol::base64_decode(shot.get("base64")->as_string());
    ASSERT_TRUE(jpeg);
    // A JPEG begins with the bytes FF D8 FF, so the media type is checked against the data itself.
    EXPECT_TRUE(jpeg->starts_with("\xFF\xD8\xFF"));
}

}  // namespace
}  // namespace varnel::core::browser
