#include "core/platform/screen_x11.hpp"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <turbojpeg.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "protocol/error.hpp"

namespace varnel::core::inline platform {
namespace {

// Xlib reports protocol errors through one process-wide handler whose default
// ends the program. Ours records errors on the connection a grab is using and
// hands every other connection's errors to whoever was installed before.
std::mutex g_grab_mutex;  // one grab at a time: the handler's state below is shared
Display* g_grab_display = nullptr;
int g_grab_error = 0;
XErrorHandler g_previous_handler = nullptr;

int on_x_error(Display* d, XErrorEvent* e) {
    if (d == g_grab_display) {
        g_grab_error = e->error_code;
        return 0;
    }
    return g_previous_handler ? g_previous_handler(d, e) : 0;
}

void install_error_handler() {
    static std::once_flag once;
    std::call_once(once, [] { g_previous_handler = XSetErrorHandler(on_x_error); });
}

struct DisplayCloser {
    void operator()(Display* d) const { XCloseDisplay(d); }
};
struct ImageDestroyer {
    void operator()(XImage* i) const { XDestroyImage(i); }
};
struct JpegHandle {
    tjhandle h;
    ~JpegHandle() {
        if (h) tjDestroy(h);
    }
};

int mask_shift(unsigned long mask) {
    int s = 0;
    while (mask && !(mask & 1)) {
        mask >>= 1;
        ++s;
    }
    return s;
}

// One channel of a pixel as 0..255, whatever the width of its mask.
inline uint8_t channel(unsigned long pixel, unsigned long mask, int shift) {
    unsigned long max = mask >> shift;
    if (max == 0) return 0;
    unsigned long v = (pixel & mask) >> shift;
    return max == 255 ? static_cast<uint8_t>(v) : static_cast<uint8_t>((v * 255 + max / 2) / max);
}

// The image as packed RGB rows.
std::vector<uint8_t> to_rgb(XImage* img, Display* d, int screen) {
    const int w = img->width, h = img->height;
    std::vector<uint8_t> rgb(static_cast<size_t>(w) * h * 3);
    const unsigned long rm = img->red_mask, gm = img->green_mask, bm = img->blue_mask;
    // The common true-colour layout: 32-bit pixels, 8 bits per channel, least
    // significant byte first (B, G, R, X in memory).
    if (img->bits_per_pixel == 32 && img->byte_order == LSBFirst && rm == 0xff0000 && gm == 0xff00 && bm == 0xff) {
        for (int y = 0; y < h; ++y) {
            const auto* src = reinterpret_cast<const uint8_t*>(img->data) + static_cast<size_t>(y) * img->bytes_per_line;
            uint8_t* dst = rgb.data() + static_cast<size_t>(y) * w * 3;
            for (int x = 0; x < w; ++x) {
                dst[3 * x] = src[4 * x + 2];
                dst[3 * x + 1] = src[4 * x + 1];
                dst[3 * x + 2] = src[4 * x];
            }
        }
        return rgb;
    }
    if (rm && gm && bm) {
        const int rs = mask_shift(rm), gs = mask_shift(gm), bs = mask_shift(bm);
        for (int y = 0; y < h; ++y) {
            uint8_t* dst = rgb.data() + static_cast<size_t>(y) * w * 3;
            for (int x = 0; x < w; ++x) {
                unsigned long p = XGetPixel(img, x, y);
                dst[3 * x] = channel(p, rm, rs);
                dst[3 * x + 1] = channel(p, gm, gs);
                dst[3 * x + 2] = channel(p, bm, bs);
            }
        }
        return rgb;
    }
    // A palette visual: look every distinct pixel value up in the colour map.
    Colormap cmap = DefaultColormap(d, screen);
    std::vector<int32_t> cache;  // pixel value -> 0xRRGGBB, or -1 when not looked up yet
    for (int y = 0; y < h; ++y) {
        uint8_t* dst = rgb.data() + static_cast<size_t>(y) * w * 3;
        for (int x = 0; x < w; ++x) {
            unsigned long p = XGetPixel(img, x, y);
            if (p >= cache.size()) cache.resize(p + 1, -1);
            if (cache[p] < 0) {
                XColor c{};
                c.pixel = p;
                XQueryColor(d, cmap, &c);
                cache[p] = (c.red >> 8) << 16 | (c.green >> 8) << 8 | (c.blue >> 8);
            }
            dst[3 * x] = static_cast<uint8_t>(cache[p] >> 16);
            dst[3 * x + 1] = static_cast<uint8_t>(cache[p] >> 8);
            dst[3 * x + 2] = static_cast<uint8_t>(cache[p]);
        }
    }
    return rgb;
}

// Area-averaging scale-down: each target pixel is the mean of the source
// pixels its area covers, weighted by how much of each it covers. Sharp text
// stays legible and no pattern aliases, unlike nearest-pixel sampling.
struct Span {
    int first;
    std::vector<float> weights;
};

std::vector<Span> spans(int src, int dst) {
    std::vector<Span> out(static_cast<size_t>(dst));
    const double ratio = static_cast<double>(src) / dst;
    for (int i = 0; i < dst; ++i) {
        double a = i * ratio, b = (i + 1) * ratio;
        int first = static_cast<int>(std::floor(a));
        int last = std::min(src - 1, static_cast<int>(std::ceil(b)) - 1);
        Span s{first, {}};
        for (int k = first; k <= last; ++k) {
            double cover = std::min<double>(b, k + 1) - std::max<double>(a, k);
            s.weights.push_back(static_cast<float>(cover / ratio));
        }
        out[static_cast<size_t>(i)] = std::move(s);
    }
    return out;
}

std::vector<uint8_t> scale_rgb(const std::vector<uint8_t>& src, int sw, int sh, int dw, int dh) {
    if (sw == dw && sh == dh) return src;
    const auto xs = spans(sw, dw), ys = spans(sh, dh);
    // Columns first into a float buffer of dw × sh, then rows.
    std::vector<float> mid(static_cast<size_t>(dw) * sh * 3);
    for (int y = 0; y < sh; ++y) {
        const uint8_t* row = src.data() + static_cast<size_t>(y) * sw * 3;
        float* out = mid.data() + static_cast<size_t>(y) * dw * 3;
        for (int x = 0; x < dw; ++x) {
            const Span& s = xs[static_cast<size_t>(x)];
            float r = 0, g = 0, b = 0;
            const uint8_t* p = row + static_cast<size_t>(s.first) * 3;
            for (float wgt : s.weights) {
                r += wgt * p[0];
                g += wgt * p[1];
                b += wgt * p[2];
                p += 3;
            }
            out[3 * x] = r;
            out[3 * x + 1] = g;
            out[3 * x + 2] = b;
        }
    }
    std::vector<uint8_t> dst(static_cast<size_t>(dw) * dh * 3);
    std::vector<float> acc(static_cast<size_t>(dw) * 3);
    for (int y = 0; y < dh; ++y) {
        const Span& s = ys[static_cast<size_t>(y)];
        std::fill(acc.begin(), acc.end(), 0.0f);
        for (size_t k = 0; k < s.weights.size(); ++k) {
            const float wgt = s.weights[k];
            const float* row = mid.data() + static_cast<size_t>(s.first + static_cast<int>(k)) * dw * 3;
            for (size_t i = 0; i < acc.size(); ++i) acc[i] += wgt * row[i];
        }
        uint8_t* out = dst.data() + static_cast<size_t>(y) * dw * 3;
        for (size_t i = 0; i < acc.size(); ++i)
            out[i] = static_cast<uint8_t>(std::clamp(std::lround(acc[i]), 0L, 255L));
    }
    return dst;
}

std::string encode_jpeg(const std::vector<uint8_t>& rgb, int w, int h, int quality) {
    JpegHandle j{tjInitCompress()};
    if (!j.h) throw Error("screen capture failed: " + std::string(tjGetErrorStr2(nullptr)));
    unsigned char* buf = nullptr;
    unsigned long size = 0;
    if (tjCompress2(j.h, rgb.data(), w, 0, h, TJPF_RGB, &buf, &size, TJSAMP_420, quality, TJFLAG_ACCURATEDCT) != 0) {
        std::string why = tjGetErrorStr2(j.h);
        tjFree(buf);
        throw Error("screen capture failed: " + why);
    }
    std::string out(reinterpret_cast<const char*>(buf), size);
    tjFree(buf);
    return out;
}

}  // namespace

PictureSize scaled_size(int width, int height, int max_side) {
    const int longer = std::max(width, height);
    if (longer <= max_side || longer <= 0) return {width, height};
    const double scale = static_cast<double>(max_side) / longer;
    // nearbyint under the default rounding mode rounds halves to even.
    int w = static_cast<int>(std::nearbyint(width * scale));
    int h = static_cast<int>(std::nearbyint(height * scale));
    return {std::max(w, 1), std::max(h, 1)};
}

std::string grab_screen_jpeg(int max_side, int quality) {
    const char* name = std::getenv("DISPLAY");
    if (!name || !*name) throw Error("screen capture failed: no X display is set (DISPLAY is empty)");
    std::unique_ptr<Display, DisplayCloser> d(XOpenDisplay(name));
    if (!d) throw Error("screen capture failed: cannot open the X display \"" + std::string(name) + "\"");

    // A lost connection marks the display dead instead of ending the program.
    XSetIOErrorExitHandler(d.get(), [](Display*, void*) {}, nullptr);
    install_error_handler();
    std::unique_ptr<XImage, ImageDestroyer> img;
    int screen = DefaultScreen(d.get());
    {
        std::lock_guard lock(g_grab_mutex);
        g_grab_display = d.get();
        g_grab_error = 0;
        Window root = RootWindow(d.get(), screen);
        XWindowAttributes attrs{};
        if (XGetWindowAttributes(d.get(), root, &attrs))
            img.reset(XGetImage(d.get(), root, 0, 0, static_cast<unsigned>(attrs.width),
                                static_cast<unsigned>(attrs.height), AllPlanes, ZPixmap));
        XSync(d.get(), False);
        int err = g_grab_error;
        g_grab_display = nullptr;
        if (!img || err) {
            char text[256] = "the X server refused the grab";
            if (err) XGetErrorText(d.get(), err, text, sizeof text);
            throw Error("screen capture failed: " + std::string(text));
        }
    }
    const int sw = img->width, sh = img->height;
    std::vector<uint8_t> rgb = to_rgb(img.get(), d.get(), screen);
    img.reset();
    d.reset();
    const PictureSize size = scaled_size(sw, sh, max_side);
    std::vector<uint8_t> small = scale_rgb(rgb, sw, sh, size.width, size.height);
    return encode_jpeg(small, size.width, size.height, quality);
}

}  // namespace varnel::core::platform
