// The desktop's own clipboard under Xvfb, with GTK in this
// process and this thread serving its main loop as the window's does.
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>

#include "desktop/commands/save_and_clipboard.hpp"
#include "desktop/commands/tests/main_loop.hpp"
#include "testing/e2e_harness.hpp"
#include "testing/test_util.hpp"
#include "testing/tool_test_util.hpp"

using namespace varnel;
using namespace varnel::desktop;
using namespace std::chrono_literals;
namespace fs = std::filesystem;
using varnel::test::TempDir;
using varnel::test::touch;

// GTK's and D-Bus's once-only allocations live until exit by design.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libglib-2.0.so\nleak:libgobject-2.0.so\nleak:libgio-2.0.so\nleak:libgtk-3.so\n"
           "leak:libgdk-3.so\nleak:libfontconfig.so\nleak:libdbus-1.so\n";
}

namespace {

// An X server for this process's GTK.
struct Display {
    test::Proc xvfb{{"/usr/bin/Xvfb", "-displayfd", "1", "-nolisten", "tcp", "-screen", "0", "1024x768x24"}};
    bool up = false;
    Display() {
        auto number = xvfb.next_line(10s);
        if (!number) return;
        ::setenv("DISPLAY", (":" + *number).c_str(), 1);
        // No desktop portal here: GTK's own chooser.
        ::unsetenv("GTK_USE_PORTAL");
        up = gtk_init_check(nullptr, nullptr);
    }
};

std::string shell_quoted(const std::string& s) {
    std::string out = "'";
    for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

TEST(Clipboard, SignInCodesFromAnyOwnerWithoutWaitingOnOurselves) {
    Display display;
    ASSERT_TRUE(display.up);
    const std::string a20(20, 'a'), d20(20, '7');
    struct Case {
        std::string clip;
        std::optional<std::string> want;
    } cases[] = {
        {a20 + "#" + d20 + "\n", a20 + "#" + d20},
        {std::string(19, 'a') + "#" + d20, std::nullopt},
        {std::string(256, 'a') + "#" + d20, std::string(256, 'a') + "#" + d20},
        {a20 + "#" + std::string(257, '7'), std::nullopt},
        {a20 + "#" + d20 + "#", std::nullopt},
        {a20 + " #" + d20, std::nullopt},
        {std::string(601, 'a'), std::nullopt},
    };
    for (const auto& c : cases) {
        // xclip stays behind as the clipboard's owner until the next one.
        int status = 0;
        test::command_output("printf %s " + shell_quoted(c.clip) + " | xclip -selection clipboard -i >/dev/null 2>&1", &status);
        ASSERT_EQ(status, 0);
        // xclip answers once it owns the clipboard; its parent may exit first.
        for (int i = 0; i < 100 && test::command_output("xclip -selection clipboard -o") != c.clip; ++i)
            std::this_thread::sleep_for(50ms);
        EXPECT_EQ(test::run_serving_main_loop(clipboard_code()), c.want) << c.clip;
    }
    // Copied in the page: this process owns the clipboard and answers from the
    // very loop that waits for the answer.
    const std::string ours = std::string(30, 'Q') + "#" + std::string(30, 'r');
    gtk_clipboard_set_text(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD), ours.c_str(), -1);
    EXPECT_EQ(test::run_serving_main_loop(clipboard_code()), ours);
}

}  // namespace
