#include "desktop/commands/services.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "core/session/keystore.hpp"
#include "testing/e2e_harness.hpp"
#include "testing/run_async.hpp"
#include "testing/tool_test_util.hpp"
#include "desktop/commands/tests/https_peer.hpp"
#include "desktop/platform/programs.hpp"
#include "desktop/platform/notify.hpp"

using namespace varnel;
using namespace varnel::desktop;
using namespace std::chrono_literals;
namespace fs = std::filesystem;
using varnel::test::file_bytes;
using varnel::test::TempDir;
using varnel::test::touch;

namespace {

// A count of zero or less gives an empty string.
std::string repeat(std::string_view s, int n) {
    std::string out;
    while (n-- > 0) out += s;
    return out;
}

TEST(Notifications, TextLosesControlsThenKeepsTwoHundredCharacters) {
    // Controls go first and the cut counts characters, not bytes: 250 two-byte letters keep 200,
    // which is 400 bytes. Ten newlines before 205 x's still leave 200 x's; cutting first would
    // leave 190. The pair C2 85 is one control character, U+0085, and goes as a whole.
    struct Case {
        std::string in, want;
    } cases[] = {
        {"two\nlines\tand\x7f\xC2\x85 more", "twolinesand more"},
        {repeat("\xC3\xA9", 250), repeat("\xC3\xA9", 200)},
        {repeat("\n", 10) + repeat("x", 205), repeat("x", 200)},
        {"it's \"quoted\" \xE2\x80\x9Ctypographic\xE2\x80\x9D", "it's \"quoted\" \xE2\x80\x9Ctypographic\xE2\x80\x9D"},
    };
    for (const auto& c : cases) EXPECT_EQ(notification_text(c.in), c.want) << c.in;
}

// A notification server (dunst) on a private bus under Xvfb; its Notify
// calls read back through dbus-monitor.
TEST(Notifications, ReachTheDesktopsNotificationServer) {
    // The server picks a free display number itself and prints it on descriptor 1, so parallel
    // runs do not clash over a fixed one.
    test::Proc xvfb({"/usr/bin/Xvfb", "-displayfd", "1", "-nolisten", "tcp", "-screen", "0", "640x480x24"});
    auto display = xvfb.next_line(10s);
    ASSERT_TRUE(display);
    // Staying in the foreground keeps the daemon the direct child that Proc started; its address
    // is the first line it prints.
    test::Proc bus({"/usr/bin/dbus-daemon", "--session", "--nofork", "--print-address=1"});
    auto address = bus.next_line(10s);
    ASSERT_TRUE(address);
    ::setenv("DBUS_SESSION_BUS_ADDRESS", address->c_str(), 1);
    // Started before the notification is sent, since a monitor shows only what passes after it has
    // joined the bus.
    test::Proc monitor({"/usr/bin/dbus-monitor", "--address", *address,
                       "type='method_call',interface='org.freedesktop.Notifications',member='Notify'"});
    ASSERT_TRUE(monitor.next_prefix("signal", 10s));  // the monitor is listening
    // The display is handed to this child alone; the test process's own DISPLAY is left as it was.
    test::Proc dunst({"/usr/bin/dunst"}, {{"DISPLAY", ":" + *display}, {"DBUS_SESSION_BUS_ADDRESS", *address}});
    // Wait for it to own its name (a query that starts nothing), so the bus
    // never starts a server of its own for our first call.
    const std::string owned = "dbus-send --bus='" + *address +
                              "' --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus "
                              "org.freedesktop.DBus.NameHasOwner string:org.freedesktop.Notifications";
    bool up = false;
    // Up to 100 tries with 100 ms between them, so about ten seconds at the least before giving
    // up.
    for (int i = 0; i < 100 && !up; ++i) {
        up = varnel::test::command_output(owned).find("boolean true") != std::string::npos;
        if (!up) std::this_thread::sleep_for(100ms);
    }
    ASSERT_TRUE(up);
    ASSERT_TRUE(desktop::platform::show_notification(notification_text("Done\nnow"),
                                  notification_text("a<b & c's " + repeat("x", 250)), false));
    // The strings are looked for in the order in which Notify carries them: application name,
    // summary, body, then hints.
    auto app = monitor.next_prefix("   string \"VARNEL Desk\"", 10s);
    ASSERT_TRUE(app);
    EXPECT_TRUE(monitor.next_prefix("   string \"Donenow\"", 10s));
    // The text before the x's, "a<b & c's ", is ten characters long, so 190 of the 250 x's fit
    // within the 200.
    auto body = monitor.next_prefix("   string \"a&lt;b", 10s);
    ASSERT_TRUE(body);
    // The server reads markup: escaped so that it shows as written; 200 characters before escaping.
    EXPECT_EQ(*body, "   string \"a&lt;b &amp; c&apos;s " + repeat("x", 200 - 10) + "\"");
    // This hint goes with the false passed as the last argument above.
    EXPECT_TRUE(monitor.next_prefix("         string \"suppress-sound\"", 10s));
    ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
}

TEST(InviteCode, ReadOnceFromTheInstallersName) {
    // A code is eight letters or digits after "setup" in either case, with separators allowed
    // between, and comes back in upper case with a hyphen in the middle. Six or nine characters
    // give none, and neither does "set-up". A copy mark such as " (1)" and the extension do not
    // matter.
    struct Case {
        const char* name;
        std::optional<std::string> want;
    } cases[] = {
        {"Quarn-Setup-ab12cd34.exe", "AB12-CD34"}, {"quarn setup_AB12CD34 (1).exe", "AB12-CD34"},
        {"QuarnSetup.exe", std::nullopt},          {"setup-abc123.exe", std::nullopt},
        {"setupABCD12345.exe", std::nullopt},       {" SETUP - _x1y2z3w4\n", "X1Y2-Z3W4"},
        {"setup", std::nullopt},                     {"set-up-ab12cd34", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(invite_code_in(c.name), c.want) << c.name;

    TempDir tmp;
    ::setenv("XDG_CONFIG_HOME", tmp.path.c_str(), 1);
    const fs::path file = tmp / std::string(core::kApplicationIdentifier) / "installer-name.txt";
    // A missing file means no code and is not an error.
    EXPECT_EQ(installer_code(), std::nullopt);
    touch(file, "Quarn-Setup-ab12cd34.exe\r\n");
    EXPECT_EQ(installer_code(), "AB12-CD34");
    // Reading the name uses it up: the file is gone, so the next call finds no code.
    EXPECT_FALSE(fs::exists(file));
    EXPECT_EQ(installer_code(), std::nullopt);
    // The literal is split because a hex escape takes in every hex digit that follows, and "b12c"
    // would become part of it.
    touch(file, "Quarn-Setup-\xFF" "b12cd34.exe");
    EXPECT_EQ(installer_code(), std::nullopt);
    EXPECT_TRUE(fs::exists(file)) << "a name that is not UTF-8 stays";
    touch(file, "Quarn.exe");
    EXPECT_EQ(installer_code(), std::nullopt);
    // A readable name without a code is used up as well.
    EXPECT_FALSE(fs::exists(file));
    ::unsetenv("XDG_CONFIG_HOME");
}

TEST(Seats, TheJsonDocumentOrNull) {
    TempDir tmp;
    // The stray byte FF inside the string is read as U+FFFD, the bytes EF BF BD in the expected
    // text. The white space around the document is lost when the value is written out again.
    touch(tmp / "served" / "board.json", " {\"a\":[1,\"\xFF\"]}\n");
    touch(tmp / "served" / "true.json", "true");
    touch(tmp / "served" / "bom.json", "\xEF\xBB\xBF{}");
    touch(tmp / "served" / "text.html", "<html>");
    fs::create_directories(tmp / "certs");
    test::HttpsFiles server(tmp / "served", tmp / "certs");
    // Every failure, from a bad scheme to a time-out, is expected as null and not as an exception.
    // A bare "true" shows that the document need not be an object.
    struct Case {
        std::string url, want;
        std::chrono::milliseconds limit = 8s;
    } cases[] = {
        {server.url("files/board.json"), "{\"a\":[1,\"\xEF\xBF\xBD\"]}"},
        {server.url("hops/3/true.json"), "true"},
        {server.url("files/bom.json"), "null"},
        {server.url("files/text.html"), "null"},
        {server.url("status/404"), "null"},
        {server.url("slow/3/true.json"), "null", 500ms},
        {"http://127.0.0.1/files/true.json", "null"},
        {"HTTPS://127.0.0.1/files/true.json", "null"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(json::to_string(test::run_async(seats_within(c.url, c.limit))), c.want) << c.url;

    // Held up to 4 MiB: a document of exactly that size reads, one byte more
    // (white space, still a valid document) stops the fetch.
    const std::string at_cap = "\"" + std::string((size_t{4} << 20) - 2, 'x') + "\"";
    // Two quotes and 4194302 x's make exactly 4194304 bytes, which is 4 MiB.
    touch(tmp / "served" / "at-cap.json", at_cap);
    touch(tmp / "served" / "past-cap.json", at_cap + " ");
    json::Value read = test::run_async(seats_within(server.url("files/at-cap.json"), 8s));
    ASSERT_TRUE(read.is_string());
    // The quotes belong to the document but not to the value, hence two less than the cap.
    EXPECT_EQ(read.as_string().size(), (size_t{4} << 20) - 2);
    EXPECT_TRUE(test::run_async(seats_within(server.url("files/past-cap.json"), 8s)).is_null());
}

// A recording handler for https links in temporary XDG folders, which the
// desktop's default-application lookup follows.
TEST(OpenUrl, OnlyHttpsLinksReachTheBrowser) {
    TempDir tmp;
    const fs::path log = tmp / "opened";
    // Writes to a ".part" file and then renames it, so once the log exists it is complete and the
    // polling below cannot read half of it.
    touch(tmp / "record", "#!/bin/sh\nprintf '%s\\n' \"$@\" > '" + log.string() + ".part' && mv '" + log.string() +
                              ".part' '" + log.string() + "'\n");
    fs::permissions(tmp / "record", fs::perms::owner_all);
    // The %u in Exec is replaced by the link, which the script then receives as its argument.
    touch(tmp / "data" / "applications" / "quarn-browser.desktop",
          "[Desktop Entry]\nType=Application\nName=Browser\nExec=" + (tmp / "record").string() +
              " %u\nMimeType=x-scheme-handler/https;x-scheme-handler/http;\nNoDisplay=true\n");
    // A handler whose program is gone, as when no browser can be started.
    touch(tmp / "data" / "applications" / "quarn-gone.desktop",
          "[Desktop Entry]\nType=Application\nName=Gone\nExec=" + (tmp / "gone").string() +
              " %u\nMimeType=x-scheme-handler/quarn-gone;\nNoDisplay=true\n");
    // Ties each scheme to its handler. The scheme quarn-none, used further down, has no entry
    // here.
    touch(tmp / "config" / "mimeapps.list", "[Default Applications]\nx-scheme-handler/https=quarn-browser.desktop\n"
                                            "x-scheme-handler/http=quarn-browser.desktop\n"
                                            "x-scheme-handler/quarn-gone=quarn-gone.desktop\n");
    ::setenv("XDG_DATA_HOME", (tmp / "data").c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (tmp / "config").c_str(), 1);
    ::setenv("XDG_CONFIG_DIRS", (tmp / "no-system-config").c_str(), 1);
    ::setenv("XDG_DATA_DIRS", (tmp / "no-system-data").c_str(), 1);

    auto outcome = [](const std::string& url) {
        try {
            open_url(url);
            return std::string("opened");
        } catch (const Error& e) {
            return e.message();
        }
    };
    EXPECT_EQ(outcome("http://example.com/"), "only https links open");
    EXPECT_EQ(outcome("HTTPS://example.com/"), "only https links open");
    EXPECT_EQ(outcome("https://example.com/a?b=c&d"), "opened");
    // The handler is a separate process that may finish after open_url returns; this waits up to
    // about ten seconds.
    for (int i = 0; i < 500 && !fs::exists(log); ++i) std::this_thread::sleep_for(20ms);
    // The script prints one argument per line, so a single line shows that "?" and "&" did not
    // split or change the link.
    EXPECT_EQ(fs::exists(log) ? file_bytes(log) : "", "https://example.com/a?b=c&d\n");

    // A link that cannot be opened is not named in the error, which the page
    // shows: renewal and invoice links are signed.
    for (const char* link : {"quarn-gone://pay.example/renew?sig=S1GNED", "quarn-none://pay.example/inv?sig=S1GNED"}) {
        // Stays "opened" if nothing is thrown, which then fails the comparison.
        std::string error = "opened";
        try {
            // Called directly, because open_url would turn these schemes away before any handler
            // is looked up.
            desktop::platform::open_with_shell(link);
        } catch (const Error& e) {
            error = e.message();
        }
        // A handler whose program is missing and a scheme without a handler give the same message.
        EXPECT_EQ(error, "cannot open the link") << link;
    }
}

}  // namespace
