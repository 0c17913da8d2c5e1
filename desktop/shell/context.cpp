/*
 * Builds the value the shell starts from: configuration, page files, decoded window icons and
 * package details. Its two inputs, the asset table and the program's identity, are combined with
 * fixed names and window sizes. Icons that cannot be decoded are dropped, while a malformed
 * version throws and no context is returned. The version parser splits the text from its right end
 * and checks each piece before storing the numbers.
 */
#include "desktop/shell/context.hpp"

#include <gdk-pixbuf/gdk-pixbuf.h>

#include <algorithm>

#include "core/session/keystore.hpp"
#include "protocol/error.hpp"

namespace varnel::desktop::shell {

// The program's own icons, embedded by the asset generator (stored as they are).
const AssetTable& icon_files();

namespace {

uint64_t version_number(std::string_view part, std::string_view text) {
    if (part.empty()) throw Error("unexpected end of input while parsing major version number");
    // A lone "0" is valid, "01" is not.
    if (part.size() > 1 && part[0] == '0') throw Error("invalid leading zero in version number " + std::string(text));
    uint64_t n = 0;
    for (char c : part) {
        if (c < '0' || c > '9') throw Error("unexpected character '" + std::string(1, c) + "' in version " + std::string(text));
        // Checked before multiplying, so the sum cannot wrap whatever the next digit is. The
        // largest accepted number is 18446744073709551609, slightly below the type's maximum.
        if (n > (UINT64_MAX - 9) / 10) throw Error("value out of range in version " + std::string(text));
        n = n * 10 + static_cast<uint64_t>(c - '0');
    }
    return n;
}

// Checks dot-separated identifiers made of ASCII letters, digits and "-". The loop goes one step
// past the end to check the last one too, so an empty list is an error, as in "1.2.3-". With
// `numeric_rule`, "01" is refused but "0" and "01a" pass.
void check_identifiers(std::string_view ids, std::string_view text, bool numeric_rule) {
    size_t start = 0;
    for (size_t i = 0; i <= ids.size(); ++i) {
        if (i < ids.size() && ids[i] != '.') continue;
        std::string_view id = ids.substr(start, i - start);
        if (id.empty()) throw Error("empty identifier segment in version " + std::string(text));
        bool digits = true;
        for (char c : id) {
            bool alnum = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
            if (!alnum) throw Error("unexpected character in version " + std::string(text));
            digits = digits && c >= '0' && c <= '9';
        }
        if (numeric_rule && digits && id.size() > 1 && id[0] == '0')
            throw Error("invalid leading zero in pre-release identifier of version " + std::string(text));
        start = i + 1;
    }
}

// Decoded icons, largest last; a file that does not decode is left out.
std::vector<WindowIcon> load_icons() {
    std::vector<WindowIcon> icons;
    for (const AssetEntry& e : icon_files().entries) {
        GdkPixbufLoader* loader = gdk_pixbuf_loader_new();
        bool ok = gdk_pixbuf_loader_write(loader, e.stored.data(), e.stored.size(), nullptr);
        // Close comes first in the expression so that it runs even after a failed write; a loader
        // has to be closed before its last reference goes.
        ok = gdk_pixbuf_loader_close(loader, nullptr) && ok;
        GdkPixbuf* pb = ok ? gdk_pixbuf_loader_get_pixbuf(loader) : nullptr;
        if (pb && gdk_pixbuf_get_colorspace(pb) == GDK_COLORSPACE_RGB && gdk_pixbuf_get_bits_per_sample(pb) == 8) {
            // Gives a new image with four bytes per pixel, owned by us, whether or not the source
            // had alpha; FALSE means that no colour is made transparent.
            GdkPixbuf* rgba = gdk_pixbuf_add_alpha(pb, FALSE, 0, 0, 0);
            WindowIcon icon;
            icon.width = gdk_pixbuf_get_width(rgba);
            icon.height = gdk_pixbuf_get_height(rgba);
            int stride = gdk_pixbuf_get_rowstride(rgba);
            const guint8* px = gdk_pixbuf_read_pixels(rgba);
            // Copied row by row because a row may be padded: the stride steps through the source,
            // but only width * 4 bytes are kept, leaving the result without gaps.
            for (int y = 0; y < icon.height; ++y)
                icon.rgba.insert(icon.rgba.end(), px + y * stride, px + y * stride + icon.width * 4);
            g_object_unref(rgba);
            icons.push_back(std::move(icon));
        }
        // The loader owns the decoded image, so it is released only after the pixels have been
        // copied.
        g_object_unref(loader);
    }
    std::sort(icons.begin(), icons.end(), [](const WindowIcon& a, const WindowIcon& b) { return a.width < b.width; });
    return icons;
}

}  // namespace

SemanticVersion parse_semantic_version(std::string_view text) {
    SemanticVersion v;
    std::string_view rest = text;
    // The "+" is cut off first because build text may contain "-". "1.2.3-rc.1+b-7" gives build
    // "b-7", then pre-release "rc.1", and leaves "1.2.3".
    size_t plus = rest.find('+');
    if (plus != std::string_view::npos) {
        v.build = std::string(rest.substr(plus + 1));
        check_identifiers(v.build, text, false);
        rest = rest.substr(0, plus);
    }
    size_t dash = rest.find('-');
    if (dash != std::string_view::npos) {
        v.pre = std::string(rest.substr(dash + 1));
        check_identifiers(v.pre, text, true);
        rest = rest.substr(0, dash);
    }
    size_t d1 = rest.find('.');
    size_t d2 = d1 == std::string_view::npos ? d1 : rest.find('.', d1 + 1);
    if (d2 == std::string_view::npos) throw Error("unexpected end of input while parsing version " + std::string(text));
    v.major = version_number(rest.substr(0, d1), text);
    v.minor = version_number(rest.substr(d1 + 1, d2 - d1 - 1), text);
    v.patch = version_number(rest.substr(d2 + 1), text);
    return v;
}

ShellContext generated_context(AssetTable assets, const ProgramIdentity& identity) {
    ShellContext ctx;
    // 1. The configuration.
    ShellConfig& c = ctx.config;
    c.product_name = std::string(kProductName);
    c.version = std::string(identity.version);
    c.identifier = std::string(core::kApplicationIdentifier);
    WindowSettings main;
    main.label = std::string(kMainWindowLabel);
    main.page = "index.html";
    main.title = std::string(kProductName);
    main.width = 1180;
    main.height = 780;
    main.min_width = 560;
    main.min_height = 420;
    c.windows.push_back(std::move(main));
    // Names only; the pixels come from load_icons, which does not consult this list.
    c.icons = {"icons/32x32.png", "icons/128x128.png"};
    // 2. The page.
    ctx.assets = assets;
    // 3. The icons: a failure leaves none, and start-up goes on.
    ctx.default_window_icons = load_icons();
    // 4. The package; a version that does not parse ends the start.
    ctx.package.name = std::string(kProductName);
    // Throws on a malformed version, so the context built so far is discarded.
    ctx.package.version = parse_semantic_version(identity.version);
    ctx.package.version_text = std::string(identity.version);
    ctx.package.description = "The desktop side of Quarn Cloud: the agent's hands on this computer and its window.";
    ctx.package.build_name = "varnel-desktop";
    return ctx;
}

}  // namespace varnel::desktop::shell
