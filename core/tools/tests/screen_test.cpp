// The screen tool against a real X server (Xvfb) painted with a known pattern.
#include <gtest/gtest.h>
#include <turbojpeg.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "core/platform/screen_x11.hpp"
#include "core/tools/screen.hpp"
#include "core/tools/tools.hpp"
#include "protocol/base64.hpp"
#include "testing/tool_test_util.hpp"
#include "testing/virtual_screen.hpp"

// Last: Xlib defines macros (Bool, None, Status) that clash with names above.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace varnel::core::inline tools {
namespace {

using test::error_of;
using test::run_sync;
using test::VirtualScreen;

struct Rgb {
    int r, g, b;
};

// Paints the root window in four quadrants: red, green / blue, white.
void paint_quadrants(const std::string& display, int w, int h) {
    Display* d = XOpenDisplay(display.c_str());
    ASSERT_NE(d, nullptr);
    int screen = DefaultScreen(d);
    // The pixel values below are written directly as 0xRRGGBB, without asking a colour map, which
    // makes sense only on a TrueColor visual.
    ASSERT_EQ(DefaultVisual(d, screen)->c_class, TrueColor);
    Window root = RootWindow(d, screen);
    GC gc = XCreateGC(d, root, 0, nullptr);
    const unsigned long colours[4] = {0xff0000, 0x00ff00, 0x0000ff, 0xffffff};
    const int hw = w / 2, hh = h / 2;
    const int xs[4] = {0, hw, 0, hw}, ys[4] = {0, 0, hh, hh};
    for (int i = 0; i < 4; ++i) {
        XSetForeground(d, gc, colours[i]);
        // Using w - hw rather than hw covers the last column of an odd width. With w = 5, hw is 2:
        // the left block fills columns 0 to 2, the right one 2 to 4, and the later block wins the
        // overlap.
        XFillRectangle(d, root, gc, xs[i], ys[i], static_cast<unsigned>(w - hw), static_cast<unsigned>(h - hh));
    }
    // Waits until the server has carried out the drawing, so a capture over another connection
    // can't see a half-painted screen.
    XSync(d, False);
    XFreeGC(d, gc);
    XCloseDisplay(d);
}

struct Decoded {
    int w = 0, h = 0;
    std::vector<uint8_t> rgb;
    Rgb at(int x, int y) const {
        // Rows are packed without padding, three bytes a pixel. At width 1280, the pixel (320,
        // 180) starts at byte (180 * 1280 + 320) * 3 = 692160. The position isn't checked, so
        // callers must stay within w and h.
        const uint8_t* p = rgb.data() + (static_cast<size_t>(y) * w + x) * 3;
        return {p[0], p[1], p[2]};
    }
};

Decoded decode(const std::string& jpeg) {
    Decoded out;
    tjhandle t = tjInitDecompress();
    int sub, cs;
    auto* src = reinterpret_cast<const unsigned char*>(jpeg.data());
    // The header is read first because the buffer can only be sized once the width and height are
    // known.
    EXPECT_EQ(tjDecompressHeader3(t, src, jpeg.size(), &out.w, &out.h, &sub, &cs), 0);
    out.rgb.resize(static_cast<size_t>(out.w) * out.h * 3);
    // The pitch of 0 asks for tightly packed rows, which is the layout the pixel lookup relies on.
    EXPECT_EQ(tjDecompress2(t, src, jpeg.size(), out.rgb.data(), out.w, 0, out.h, TJPF_RGB, 0), 0);
    tjDestroy(t);
    return out;
}

// JPEG is lossy, so each channel may be off by up to 12.
void expect_near(Rgb got, Rgb want, const char* where) {
    EXPECT_NEAR(got.r, want.r, 12) << where;
    EXPECT_NEAR(got.g, want.g, 12) << where;
    EXPECT_NEAR(got.b, want.b, 12) << where;
}

TEST(ScreenCapture, PaintedScreenComesBackScaledAndIntact) {
    struct Case {
        int w, h, want_w, want_h;
    };
    // The longer side is limited to 1600, whichever it is: 1200x1920 shrinks by 1600/1920 to
    // 1000x1600, while 1280x720 already fits and stays as it is.
    for (Case c : {Case{1280, 720, 1280, 720}, Case{3840, 1080, 1600, 450}, Case{1200, 1920, 1000, 1600}}) {
        SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h));
        VirtualScreen screen(c.w, c.h);
        paint_quadrants(screen.name(), c.w, c.h);

        ToolCall call{.name = "screen_capture"};  // null arguments
        json::Value v = run_sync(run_device_tool(std::move(call)));
        EXPECT_EQ(v.get("media_type")->as_string(), "image/jpeg");
        EXPECT_EQ(v.get("width")->as_uint(), static_cast<uint64_t>(c.want_w));
        EXPECT_EQ(v.get("height")->as_uint(), static_cast<uint64_t>(c.want_h));
        auto jpeg = protocol::base64_decode(v.get("base64")->as_string());
        ASSERT_TRUE(jpeg);
        Decoded pic = decode(*jpeg);
        // Stops here on a wrong size, since the samples below index the pixels without a check.
        ASSERT_EQ(pic.w, c.want_w);
        ASSERT_EQ(pic.h, c.want_h);
        // Quarter points are the centres of the quadrants, far from the edges where scaling and
        // compression mix colours. At 1600x450 the samples lie at x 400 and 1200, y 112 and 336.
        const int qx = pic.w / 4, qy = pic.h / 4;
        expect_near(pic.at(qx, qy), {255, 0, 0}, "top left");
        expect_near(pic.at(3 * qx, qy), {0, 255, 0}, "top right");
        expect_near(pic.at(qx, 3 * qy), {0, 0, 255}, "bottom left");
        expect_near(pic.at(3 * qx, 3 * qy), {255, 255, 255}, "bottom right");
    }
}

TEST(ScreenCapture, NoDisplayIsAClearError) {
    const char* old = std::getenv("DISPLAY");
    // Copied because changing the environment may invalidate the pointer from getenv; afterwards
    // that pointer only tells whether the variable was set.
    std::string saved = old ? old : "";
    ::unsetenv("DISPLAY");
    EXPECT_EQ(error_of(run_device_tool(ToolCall{.name = "screen_capture"})),
              "screen capture failed: no X display is set (DISPLAY is empty)");
    ::setenv("DISPLAY", ":31999", 1);
    EXPECT_EQ(error_of(run_device_tool(ToolCall{.name = "screen_capture"})),
              "screen capture failed: cannot open the X display \":31999\"");
    // The environment belongs to the whole process, so the old state is put back for later tests,
    // including the case of no variable at all.
    if (old) ::setenv("DISPLAY", saved.c_str(), 1);
    else ::unsetenv("DISPLAY");
}

TEST(ScreenCapture, ScaledSizeNeverEnlargesAndKeepsTheAspect) {
    struct Case {
        int w, h, want_w, want_h;
    } cases[] = {{3840, 2160, 1600, 900}, {1280, 720, 1280, 720}, {3840, 1080, 1600, 450},
                 {1600, 1600, 1600, 1600}, {5000, 3, 1600, 1}, {1601, 1, 1600, 1}};
    // The thin pictures check that no side falls to 0: 3 * 1600 / 5000 is 0.96, and the answer
    // must be 1.
    for (auto c : cases) {
        PictureSize s = scaled_size(c.w, c.h, 1600);
        EXPECT_EQ(s.width, c.want_w) << c.w << "x" << c.h;
        EXPECT_EQ(s.height, c.want_h) << c.w << "x" << c.h;
    }
}

TEST(ScreenCapture, JpegSizeWalksTheSegments) {
    auto bytes = [](std::initializer_list<int> b) {
        std::string s;
        for (int x : b) s.push_back(static_cast<char>(x));
        return s;
    };
    // Start of image, then a start-of-frame segment: height 900, width 1600.
    std::string sof = bytes({0xFF, 0xD8, 0xFF, 0xC0, 0x00, 0x11, 0x08, 0x03, 0x84, 0x06, 0x40, 0x03, 0x01});
    // Sizes are stored high byte first: 0x03 0x84 is 3 * 256 + 132 = 900, and 0x06 0x40 is 6 * 256
    // + 64 = 1600.
    auto s = jpeg_size(sof);
    ASSERT_TRUE(s);
    EXPECT_EQ(s->width, 1600);
    EXPECT_EQ(s->height, 900);

    // The first 11 bytes still hold the full height and width, yet a segment cut off this early
    // must give no size.
    EXPECT_FALSE(jpeg_size(sof.substr(0, 11)));
    // A 0x00 stands where the segment's leading 0xFF belongs, so the walk finds no marker.
    EXPECT_FALSE(jpeg_size(bytes({0xFF, 0xD8, 0x00, 0xC0, 0x00, 0x11, 0x08, 0x03, 0x84, 0x06, 0x40, 0x03})));

    // A Huffman table (0xC4) of length 4 is skipped by its length.
    std::string dht = bytes({0xFF, 0xD8, 0xFF, 0xC4, 0x00, 0x04, 0xAA, 0xBB}) + sof.substr(2);
    // The length counts its own two bytes, so 4 covers them plus 0xAA and 0xBB, and the next
    // segment starts at offset 8.
    s = jpeg_size(dht);
    ASSERT_TRUE(s);
    EXPECT_EQ(s->width, 1600);
    EXPECT_EQ(s->height, 900);
}

}  // namespace
}  // namespace varnel::core::tools
