// The pure parts of the page's interface: the reading of the page's calls,
// the permission check, the list of dropped files, the path group's helpers,
// and the image decoder and accelerator forms of the shell's resources.
#include <gtest/gtest.h>

#include <zlib.h>

#include <algorithm>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "desktop/shell/drops.hpp"
#include "desktop/shell/page_call.hpp"
#include "desktop/shell/permissions.hpp"
#include "desktop/shell/resources.hpp"
#include "desktop/shell/shell_commands.hpp"

using namespace varnel::desktop::shell;

namespace {

// The fixed end of each refusal, put after the command's name by the routing test. It differs from
// the "not found" answer, which concerns a permitted command without a handler.
constexpr const char* kAcl = "not allowed by ACL";

TEST(Permissions, TheGrantTableIsSortedUniqueAndCoversTheNineGroups) {
    // Sorting is checked first because adjacent_find sees only neighbouring duplicates; in a
    // sorted list equal names must be neighbours.
    auto granted = granted_shell_commands();
    EXPECT_TRUE(std::is_sorted(granted.begin(), granted.end()));
    EXPECT_EQ(std::adjacent_find(granted.begin(), granted.end()), granted.end());
    std::map<std::string, int> per_group;
    for (std::string_view name : granted) {
        // A fatal check, so that a name without the prefix ends the test before the group is cut
        // out of it at a fixed offset.
        ASSERT_EQ(name.substr(0, 6), "shell.") << name;
        // The group lies between the first two dots: in "shell.app.version" the second dot is at
        // 9, so 9 - 6 = 3 characters from offset 6 give "app".
        per_group[std::string(name.substr(6, name.find('.', 6) - 6))]++;
    }
    // Exact counts per group, 92 commands in total. Granting or withdrawing a command has to
    // change its number here, so the grant list cannot shift unnoticed.
    std::map<std::string, int> expected = {{"app", 8},   {"event", 4}, {"image", 5},  {"menu", 22},   {"path", 8},
                                           {"resource", 1}, {"tray", 12}, {"webview", 4}, {"window", 28}};
    EXPECT_EQ(per_group, expected);
}

TEST(Permissions, TheCheckRoutesEachCallInOrder) {
    using Route = CallVerdict::Route;
    struct Case {
        const char* command;
        const char* window;
        const char* address;
        Route route;
    } cases[] = {
        // Our own page in the window "main".
        {"shell.app.version", "main", "varnel://app/index.html", Route::Shell},
        {"shell.event.listen", "main", "varnel://app", Route::Shell},
        {"shell.event.emit_to", "main", "varnel://app/?x=1", Route::Shell},
        {"shell.path.join", "main", "varnel://app#top", Route::Shell},
        {"shell.window.title", "main", "varnel://app/", Route::Shell},
        {"shell.window.toggle_maximize", "main", "varnel://app/", Route::Shell},
        {"shell.webview.size", "main", "varnel://app/", Route::Shell},
        {"shell.resource.close", "main", "varnel://app/", Route::Shell},
        {"shell.tray.new", "main", "varnel://app/", Route::Shell},  // granted; unserved, so "not found" later
        {"shell.menu.popup", "main", "varnel://app/", Route::Shell},
        {"shell.image.size", "main", "varnel://app/", Route::Shell},
        {"quit_app", "main", "varnel://app/index.html", Route::Application},
        {"no_such_command", "main", "varnel://app/", Route::Application},  // "not found" from the table
        // Not granted: the changes to the window, and the dialog group.
        {"shell.window.close", "main", "varnel://app/", Route::Refused},
        {"shell.window.set_title", "main", "varnel://app/", Route::Refused},
        {"shell.app.exit", "main", "varnel://app/", Route::Refused},
        {"shell.dialog.message", "main", "varnel://app/", Route::Refused},
        {"shell.dialog.open", "main", "varnel://app/", Route::Refused},
        {"shell.dialog.save", "main", "varnel://app/", Route::Refused},
        {"shell.nope.x", "main", "varnel://app/", Route::Refused},
        {"shell.", "main", "varnel://app/", Route::Refused},
        // Another window label: no grants, the application's commands still go.
        {"shell.app.version", "other", "varnel://app/", Route::Refused},
        {"shell.event.listen", "", "varnel://app/", Route::Refused},
        {"quit_app", "other", "varnel://app/", Route::Application},
        // A page that is not ours: everything refused.
        {"shell.app.version", "main", "http://127.0.0.1:8080/", Route::Refused},
        {"quit_app", "main", "http://127.0.0.1:8080/", Route::Refused},
        {"quit_app", "main", "varnel://apple/index.html", Route::Refused},
        {"quit_app", "main", "varnel://app.evil/", Route::Refused},
        {"quit_app", "main", "VARNEL://APP/", Route::Refused},
        {"quit_app", "main", "about:blank", Route::Refused},
        {"quit_app", "main", "", Route::Refused},
        {"quit_app", "main", "file:///varnel://app/", Route::Refused},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.command) + " from " + c.window + " at " + c.address);
        CallVerdict v = check_page_call(c.command, c.window, c.address);
        EXPECT_EQ(v.route, c.route);
        // Each refusal has the same text whatever its cause, so the page cannot tell a foreign
        // address from a wrong window or a missing grant. The two other routes leave the error
        // empty.
        if (c.route == Route::Refused) EXPECT_EQ(v.error, "Command " + std::string(c.command) + " " + kAcl);
        else EXPECT_EQ(v.error, "");
    }
}

// Every granted command has its handler but those the shell runs only on
// other platforms, and the tray, which this program does not run. Without a
// window the served ones still answer (a value, or why not).
// A call nested past the reader's limit is answered, not dropped, when its
// own document and id can be read beside the deep value; the rest stays as
// unreadable as before.
TEST(PageCalls, ATooDeepCallIsAnsweredForItsOwnDocumentOnly) {
    // The two depths lie on either side of the reader's limit. Inside the call's own object, 120
    // arrays make 121 levels and are still read; 200 make 201 and are too many.
    const std::string deep = std::string(200, '[') + std::string(200, ']');
    const std::string fine = std::string(120, '[') + std::string(120, ']');
    // A TooDeep row needs both the matching document mark and a usable id outside the deep value,
    // wherever they stand among the members. When either is missing, or the text is cut short or
    // malformed, the call is ignored and its id stays 0.
    struct Case {
        std::string what, text;
        PageCall::Kind kind;
        uint64_t id;
    } cases[] = {
        {"deep args", R"({"n":"N","id":7,"cmd":"c","args":)" + deep + "}", PageCall::Kind::TooDeep, 7},
        {"members after the deep value, brackets in strings",
         R"({ "args" : {"s":"]}\"[","d":)" + deep + R"(}, "cmd":"c", "id" : 8 , "n":"N" })", PageCall::Kind::TooDeep, 8},
        {"no command name", R"({"n":"N","id":9,"x":)" + deep + "}", PageCall::Kind::TooDeep, 9},
        {"within the limit", R"({"n":"N","id":3,"cmd":"c","args":)" + fine + "}", PageCall::Kind::Call, 3},
        {"another document's", R"({"n":"M","id":7,"cmd":"c","args":)" + deep + "}", PageCall::Kind::Ignored, 0},
        {"no id", R"({"n":"N","cmd":"c","args":)" + deep + "}", PageCall::Kind::Ignored, 0},
        {"a negative id", R"({"n":"N","id":-1,"args":)" + deep + "}", PageCall::Kind::Ignored, 0},
        {"a deep nonce", R"({"n":)" + deep + R"(,"id":7})", PageCall::Kind::Ignored, 0},
        {"cut short", R"({"n":"N","id":7,"args":)" + std::string(200, '['), PageCall::Kind::Ignored, 0},
        {"an array at the top", "[" + deep + "]", PageCall::Kind::Ignored, 0},
        {"not JSON", R"({"n":"N","id":7,"cmd":)", PageCall::Kind::Ignored, 0},
    };
    for (const auto& c : cases) {
        // The second argument is the mark of the current document; a call carrying another, such
        // as "M", is not answered.
        PageCall call = read_page_call(c.text, "N");
        EXPECT_EQ(call.kind, c.kind) << c.what;
        EXPECT_EQ(call.id, c.id) << c.what;
        // Searching backwards from position 0 can match only at the start, so this tests a prefix.
        // The column is left open because it varies with the text; the line is 1 because no row
        // contains a line break.
        if (c.kind == PageCall::Kind::TooDeep)
            EXPECT_EQ(call.error.rfind("recursion limit exceeded at line 1 column ", 0), 0u) << call.error;
        else
            EXPECT_EQ(call.error, "") << c.what;
    }
}

TEST(Permissions, TheShellServesWhatItGrants) {
    // Granted names that must give no outcome at all. When one of them gets a handler it has to
    // leave this set, or the comparison below fails.
    const std::set<std::string_view> unserved = {
        "shell.app.register_listener", "shell.app.remove_listener", "shell.menu.set_app_help_menu",
        "shell.menu.set_app_window_menu", "shell.window.activity_name", "shell.window.scene_identifier"};
    ShellContext context;
    ShellResources resources({});
    // The window and view functions stay empty and the channel null. Calling an empty
    // std::function throws, so each handler has to check what it needs before using it.
    ShellCommandHost host;
    host.context = &context;
    host.resources = &resources;
    for (std::string_view name : granted_shell_commands()) {
        // The tray prefix is 11 characters long, both dots included. The whole group is excluded
        // by prefix, so its commands are not listed in the set above.
        bool tray = name.substr(0, 11) == "shell.tray.";
        // No arguments are given, so a handler that requires some must report that as its outcome
        // and not return none.
        auto outcome = serve_shell_command(host, name, varnel::json::Value::object());
        // Only the presence of an outcome counts, and an error is one too. A newly granted command
        // without a handler fails here under its own name.
        EXPECT_EQ(outcome.has_value(), !tray && !unserved.contains(name)) << name;
    }
}

// Each line of the list stands alone: one that is not an absolute path on this machine is left out
// without disturbing its neighbours. Escapes are decoded once, so "100%25" becomes "100%", and a
// broken escape stays as written. An escaped NUL drops its line, since a C string would end there
// and name a different file.
TEST(Drops, AUriListGivesItsLocalPathsInOrder) {
    struct Case {
        const char* list;
        std::vector<std::string> paths;
    } cases[] = {
        {"file:///home/u/a.txt\r\nfile:///home/u/b.txt\r\n", {"/home/u/a.txt", "/home/u/b.txt"}},
        {"file:///z\r\nfile:///a\r\nfile:///m", {"/z", "/a", "/m"}},  // the order given, no trailing line end
        {"file:///home/u/with%20space.txt\n", {"/home/u/with space.txt"}},
        {"file:///home/u/raw space.txt\n", {"/home/u/raw space.txt"}},
        {"file:///tmp/%E6%97%A5%E6%9C%AC.txt\r\n", {"/tmp/\xE6\x97\xA5\xE6\x9C\xAC.txt"}},
        {"file:///tmp/100%25/x\r\n", {"/tmp/100%/x"}},
        {"file:///tmp/bad%zzescape%4\r\n", {"/tmp/bad%zzescape%4"}},  // not escapes: kept as written
        {"file:///tmp/nul%00byte\r\nfile:///ok\r\n", {"/ok"}},
        {"file://localhost/etc/hosts\r\n", {"/etc/hosts"}},
        {"FILE:///upper\r\n", {"/upper"}},
        {"file:/single-slash\r\n", {"/single-slash"}},
        {"file://server/share/x\r\n", {}},  // another host
        {"https://example.com/a.txt\r\nsmb://host/x\r\ntrash:///y\r\n", {}},
        {"# a comment\r\nfile:///kept\r\n\r\n  file:///trimmed  \r\n", {"/kept", "/trimmed"}},
        {"file://\r\nfile:relative\r\n", {}},
        {"", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.list);
        EXPECT_EQ(dropped_paths(c.list), c.paths);
    }
}

// Only normalize resolves dots and doubled slashes; the other three cut the text as it stands. For
// "a//b/./c/../d/" normalize cancels "c" against ".." and keeps the final slash, giving "a/b/d/",
// while dirname returns "a//b/./c/.." untouched. A leading dot does not begin an extension, so
// ".bashrc" has none.
TEST(PathGroup, PosixHelpers) {
    struct Case {
        const char* in;
        const char* normalized;
        const char* dir;
        const char* base;
        const char* ext;
    } cases[] = {
        {"/a/b/c.txt", "/a/b/c.txt", "/a/b", "c.txt", ".txt"},
        {"a//b/./c/../d/", "a/b/d/", "a//b/./c/..", "d", ""},
        {"/../x", "/x", "/..", "x", ""},
        {"../../x", "../../x", "../..", "x", ""},
        {"", ".", ".", "", ""},
        {"/", "/", "/", "", ""},
        {".bashrc", ".bashrc", ".", ".bashrc", ""},
        {"archive.tar.gz", "archive.tar.gz", ".", "archive.tar.gz", ".gz"},
        {"dir/name.", "dir/name.", "dir", "name.", "."},
        {"x/..", ".", "x", "..", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.in);
        EXPECT_EQ(paths::normalize(c.in), c.normalized);
        EXPECT_EQ(paths::dirname(c.in), c.dir);
        EXPECT_EQ(paths::basename(c.in), c.base);
        EXPECT_EQ(paths::extname(c.in), c.ext);
    }
    EXPECT_EQ(paths::basename("/a/report.pdf", ".pdf"), "report");
    // The extension is removed only when something remains before it, so a file named just ".pdf"
    // keeps its name.
    EXPECT_EQ(paths::basename("/a/.pdf", ".pdf"), ".pdf");
    // Empty parts are skipped and the joined text is then normalised: "/a", "b/" and "../c" become
    // "/a/b/../c", and from that "/a/c".
    EXPECT_EQ(paths::join({"/a", "", "b/", "../c"}), "/a/c");
    EXPECT_EQ(paths::join({}), ".");
    // An absolute part discards everything before it, here both the working directory and "x".
    // Unlike normalize, resolve drops the final slash.
    EXPECT_EQ(paths::resolve({"x", "/abs", "y/"}, "/cwd"), "/abs/y");
    // Without an absolute part the working directory leads: "/cwd/sub/x/../y" becomes
    // "/cwd/sub/y".
    EXPECT_EQ(paths::resolve({"x", "../y"}, "/cwd/sub"), "/cwd/sub/y");
    EXPECT_EQ(paths::resolve({}, "/cwd"), "/cwd");
}

// The last piece is the key and the pieces before it are modifiers, so "Ctrl+Shift" fails for want
// of a key. "Ctrl++" is the special case in which the separator is itself the key. Single letters
// become lower case, with Shift expressed only as a modifier. An unknown modifier or key rejects
// the whole text; no partial accelerator comes back.
TEST(ShellResources, AcceleratorsInGtksForm) {
    struct Case {
        const char* given;
        std::optional<std::string> gtk;
    } cases[] = {
        {"CmdOrCtrl+S", "<Control>s"},
        {"CommandOrControl+Shift+Z", "<Control><Shift>z"},
        {"Alt+F4", "<Alt>F4"},
        {"Ctrl+Plus", "<Control>plus"},
        {"Ctrl++", "<Control>plus"},
        {"Super+PageDown", "<Super>Page_Down"},
        {"Shift+Enter", "<Shift>Return"},
        {"F12", "F12"},
        {"Ctrl+Up", "<Control>Up"},
        {"Ctrl+", std::nullopt},
        {"Hyper+S", std::nullopt},
        {"Ctrl+F25", std::nullopt},
        {"Ctrl+Shift", std::nullopt},
        {"", std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(gtk_accelerator(c.given), c.gtk) << c.given;
}

// A PNG of `w`×`h` with no pixels to speak of: the decoder is told the size
// first and must refuse a huge one before making any pixel.
std::string png_header(uint32_t w, uint32_t h) {
    std::string out = "\x89PNG\r\n\x1a\n";
    // PNG stores its integers with the highest byte first: 5000 is 0x1388 and is written as 00 00
    // 13 88.
    auto be32 = [](std::string& s, uint32_t v) {
        for (int shift : {24, 16, 8, 0}) s.push_back(static_cast<char>((v >> shift) & 0xFF));
    };
    // Holds the chunk's type together with its data, because the checksum covers both while the
    // length field counts the data alone.
    std::string chunk = "IHDR";
    be32(chunk, w);
    be32(chunk, h);
    // The explicit length keeps the zero bytes; built from the bare literal, the string would end
    // after its second byte. The values mean 8 bits per channel with RGBA colour.
    chunk += std::string("\x08\x06\x00\x00\x00", 5);
    auto put = [&](const std::string& c) {
        // The four letters of the type are not counted: the header chunk is 4 + 8 + 5 = 17 bytes
        // here and records 13.
        be32(out, static_cast<uint32_t>(c.size() - 4));
        out += c;
        be32(out, static_cast<uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(c.data()), static_cast<uInt>(c.size()))));
    };
    put(chunk);
    // The decoder learns the size once the first data chunk begins.
    put(std::string("IDAT\x78\x9c", 6));
    // The picture stops after two bytes of image data and has no end chunk, so it can never decode
    // in full. The expected message therefore shows that the size was refused before the pixels
    // were needed.
    return out;
}

TEST(ShellResources, ImagesDecodeToRgbaWithinBounds) {
    // A 2×1 picture without alpha, made by the system's own encoder.
    GdkPixbuf* pb = gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, 2, 1);
    guchar* px = gdk_pixbuf_get_pixels(pb);
    // One red and one blue pixel, three bytes each. With a single row, any padding between rows
    // plays no part, so a plain copy fills the picture.
    const guchar pixels[] = {255, 0, 0, 0, 0, 255};
    std::copy(std::begin(pixels), std::end(pixels), px);
    gchar* buffer = nullptr;
    gsize length = 0;
    ASSERT_TRUE(gdk_pixbuf_save_to_buffer(pb, &buffer, &length, "png", nullptr, nullptr));
    ShellImage img = decode_image(reinterpret_cast<const uint8_t*>(buffer), length);
    // The encoder's buffer belongs to the caller and is released before the result is examined, so
    // the decoded image must hold its own pixels.
    g_free(buffer);
    g_object_unref(pb);
    EXPECT_EQ(img.width, 2u);
    EXPECT_EQ(img.height, 1u);
    // The source has no alpha, so the decoder adds 255 after each pixel: 2 × 1 × 4 = 8 bytes.
    EXPECT_EQ(img.rgba, (std::vector<uint8_t>{255, 0, 0, 255, 0, 0, 255, 255}));

    // The oversized rows exceed the limit on one side each, first width and then height, so both
    // sides have to be checked separately.
    for (auto [bytes, why] : std::vector<std::pair<std::string, std::string>>{
             {png_header(5000, 10), "larger than 4096 pixels a side"},
             {png_header(10, 4097), "larger than 4096 pixels a side"},
             {"not a picture", ""},
             {"", ""},
         }) {
        try {
            decode_image(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
            // Reached only when decoding returns normally. It records the failure without ending
            // the loop, so the remaining inputs are still tried.
            ADD_FAILURE() << "decoded " << bytes.size() << " bytes";
        } catch (const varnel::Error& e) {
            // Looks for the reason anywhere in the message, leaving the decoder free to put other
            // words around it.
            EXPECT_NE(std::string(e.what()).find(why), std::string::npos) << e.what();
        }
    }
}

}  // namespace
