/*
 * Answers the page's commands to the shell. The command name loses its prefix, the part before the
 * next dot picks a group, and that group's serve function compares the rest with the names it
 * knows. A serve function gives an outcome, good or failed, or nullopt when the name is unknown to
 * it. Arguments are read through small helpers that throw BadArgument, which serve_shell_command
 * turns into a failed outcome in one place. Images and menus live in the ShellResources table and
 * are passed around by number; a change to a menu or item ends with refresh(), so that a shown
 * menu bar follows it.
 */
#include "desktop/shell/shell_commands.hpp"

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <functional>
#include <map>
#include <memory>

#include "desktop/platform/known_folders.hpp"
#include "desktop/shell/page_channel.hpp"
#include "desktop/shell/permissions.hpp"
#include "desktop/shell/resources.hpp"
#include "protocol/ascii.hpp"

namespace varnel::desktop::shell {

namespace paths {

namespace {

// Splits at "/" and drops empty pieces, so "a//b/" gives "a" and "b". The pieces are views into
// `path` and must not outlive its text.
std::vector<std::string_view> segments(std::string_view path) {
    std::vector<std::string_view> out;
    size_t start = 0;
    // Runs one step past the last character, so the final piece is closed by the same branch as
    // those that end in a slash.
    for (size_t i = 0; i <= path.size(); ++i) {
        if (i == path.size() || path[i] == '/') {
            if (i > start) out.push_back(path.substr(start, i - start));
            start = i + 1;
        }
    }
    return out;
}

// Keeps at least one character, so "/" and "///" both come out as "/" and not as an empty path.
std::string_view strip_trailing_slashes(std::string_view path) {
    while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
    return path;
}

}  // namespace

// Works on the text alone and never asks the file system, so a ".." after a symbolic link removes
// the link's name, not a step from its target. "/a/./b/../c/" keeps "a" and "c" and gives "/a/c/".
std::string normalize(std::string_view path) {
    if (path.empty()) return ".";
    bool absolute = path.front() == '/';
    bool trailing = path.back() == '/';
    std::vector<std::string_view> kept;
    for (std::string_view s : segments(path)) {
        if (s == ".") continue;
        if (s == "..") {
            // A ".." takes back the name kept before it. With nothing to take back, a relative
            // path must keep it ("../../a" stays as it is), while an absolute one drops it, since
            // the root has no parent: "/../a" gives "/a".
            if (!kept.empty() && kept.back() != "..") kept.pop_back();
            else if (!absolute) kept.push_back(s);
            continue;
        }
        kept.push_back(s);
    }
    std::string out = absolute ? "/" : "";
    for (size_t i = 0; i < kept.size(); ++i) {
        if (i) out += '/';
        out += kept[i];
    }
    // Only a relative path can end up empty here, as "a/.." does; an absolute one still has its
    // "/".
    if (out.empty()) return ".";
    // A slash at the end of the input is kept, but the root must not become "//".
    if (trailing && out != "/") out += '/';
    return out;
}

// Empty parts add no slash. An absolute part does not start the path over, unlike in resolve():
// "/a" and "/b" give "/a/b" here. With no parts at all the result is ".".
std::string join(const std::vector<std::string>& parts) {
    std::string joined;
    for (const std::string& p : parts) {
        if (p.empty()) continue;
        if (!joined.empty()) joined += '/';
        joined += p;
    }
    return normalize(joined);
}

// Reads the parts from the last to the first and stops at the first absolute one it meets, as
// whatever stands before that cannot matter: "/a", "/b", "c" give "/b/c". The result is absolute
// as long as `cwd` is.
std::string resolve(const std::vector<std::string>& parts, std::string_view cwd) {
    std::string resolved;
    for (auto it = parts.rbegin(); it != parts.rend(); ++it) {
        if (it->empty()) continue;
        resolved = resolved.empty() ? *it : *it + "/" + resolved;
        if (it->front() == '/') break;
    }
    // No part was absolute, so the current folder goes in front: "a" and "b" under "/w" give
    // "/w/a/b". With no parts this makes "/w/", and the slash is taken off below.
    if (resolved.empty() || resolved.front() != '/') resolved = std::string(cwd) + "/" + resolved;
    std::string out = normalize(resolved);
    // normalize() keeps a trailing slash, but a resolved path has none; the size test spares the
    // root.
    if (out.size() > 1 && out.back() == '/') out.pop_back();
    return out;
}

// Slashes at the end do not count, so "/a/b/" gives "/a". A bare name such as "a" lies in ".", and
// both "/a" and "/" give "/".
std::string dirname(std::string_view path) {
    if (path.empty()) return ".";
    path = strip_trailing_slashes(path);
    size_t slash = path.find_last_of('/');
    if (slash == std::string_view::npos) return ".";
    if (slash == 0) return "/";
    // The cut falls at the last slash of a run, so "a//b" leaves "a/", which needs stripping once
    // more to give "a".
    return std::string(strip_trailing_slashes(path.substr(0, slash)));
}

// "/a/b.txt/" with the extension ".txt" gives "b". The root has no name and gives an empty string.
std::string basename(std::string_view path, std::string_view ext) {
    path = strip_trailing_slashes(path);
    if (path == "/") return "";
    size_t slash = path.find_last_of('/');
    std::string_view base = slash == std::string_view::npos ? path : path.substr(slash + 1);
    // The extension comes off only when something is left before it, so ".txt" stays whole when
    // asked to lose ".txt". The size test must come first, because the subtraction after it would
    // wrap for a base shorter than `ext`.
    if (!ext.empty() && base.size() > ext.size() && base.substr(base.size() - ext.size()) == ext)
        base.remove_suffix(ext.size());
    return std::string(base);
}

// The result includes the dot and starts at the last one: "a.tar.gz" gives ".gz" and "a." gives
// ".". Dots in folder names do not count, since basename() has cut the folders off.
std::string extname(std::string_view path) {
    std::string base = basename(path);
    size_t dot = base.find_last_of('.');
    // A leading dot names a hidden file, not an extension.
    if (dot == std::string::npos || dot == 0 || base == "..") return "";
    return base.substr(dot);
}

}  // namespace paths

namespace {

// Thrown where an argument does not fit and caught in serve_shell_command, which answers with
// `text`. It has no base class, so the catch for Error in serve_image lets it pass through.
struct BadArgument {
    std::string text;
};

// A missing key reads as null, so callers treat "absent" and "null" alike. The reference points
// into `args` or to the static null and is valid as long as `args` is.
const json::Value& arg(const json::Value& args, std::string_view key) {
    static const json::Value kNull;
    const json::Value* v = args.get(key);
    return v ? *v : kNull;
}

// Nothing is converted: a number is refused, and so is a missing key, which arg() turns into null.
std::string text_arg(const json::Value& args, std::string_view key) {
    const json::Value& v = arg(args, key);
    if (!v.if_string()) throw BadArgument{"invalid args `" + std::string(key) + "`: expected a string"};
    return v.as_string();
}

// One element that is not a string refuses the whole list, so callers never work on part of it.
std::vector<std::string> texts_arg(const json::Value& args, std::string_view key) {
    const json::Value& v = arg(args, key);
    if (!v.if_array()) throw BadArgument{"invalid args `" + std::string(key) + "`: expected an array of strings"};
    std::vector<std::string> out;
    for (const json::Value& e : v.as_array()) {
        if (!e.if_string()) throw BadArgument{"invalid args `" + std::string(key) + "`: expected an array of strings"};
        out.push_back(e.as_string());
    }
    return out;
}

// JSON numbers come in three kinds, and the page may send any of them for the same argument. Whole
// numbers beyond 2^53 lose their last digits in a double.
double number_arg(const json::Value& args, std::string_view key) {
    const json::Value& v = arg(args, key);
    switch (v.kind()) {
        case json::Value::Kind::UInt: return static_cast<double>(v.as_uint());
        case json::Value::Kind::Int: return static_cast<double>(v.as_int());
        case json::Value::Kind::Float: return v.as_float();
        default: throw BadArgument{"invalid args `" + std::string(key) + "`: expected a number"};
    }
}

// Event names reach the page's listeners by exact match: letters, digits
// and "-", "/", ":", "_".
std::string event_arg(const json::Value& args) {
    std::string name = text_arg(args, "event");
    // An empty name has no character that could fail the loop, so it is refused by the starting
    // value.
    bool ok = !name.empty();
    for (char c : name) {
        // The cast is needed: where char is signed, bytes from 0x80 up are negative, and isalnum
        // is undefined for those.
        ok = ok && (std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '/' || c == ':' || c == '_');
    }
    if (!ok) throw BadArgument{"invalid event name: " + name};
    return name;
}

json::Value point(int x, int y) {
    json::Value v = json::Value::object();
    v["x"] = json::Value(static_cast<int64_t>(x));
    v["y"] = json::Value(static_cast<int64_t>(y));
    return v;
}

json::Value size(int w, int h) {
    json::Value v = json::Value::object();
    v["width"] = json::Value(static_cast<int64_t>(w));
    v["height"] = json::Value(static_cast<int64_t>(h));
    return v;
}

// A null monitor gives JSON null, which lets callers pass on GDK's answer unchecked, for example
// when no monitor is the primary one.
json::Value monitor_value(GdkMonitor* m) {
    if (!m) return json::Value();
    GdkRectangle r;
    gdk_monitor_get_geometry(m, &r);
    // GDK measures in logical pixels while the page is told device pixels: a monitor of 1920 by
    // 1080 at scale 2 is reported as 3840 by 2160.
    int scale = gdk_monitor_get_scale_factor(m);
    json::Value v = json::Value::object();
    const char* model = gdk_monitor_get_model(m);
    v["name"] = model ? json::Value(std::string(model)) : json::Value();
    v["position"] = point(r.x * scale, r.y * scale);
    v["size"] = size(r.width * scale, r.height * scale);
    v["scale_factor"] = json::Value(static_cast<double>(scale));
    return v;
}

// A window that is not realized yet has no GdkWindow and so no state; the answer is then false.
bool has_state(GtkWindow* w, GdkWindowState state) {
    GdkWindow* g = gtk_widget_get_window(GTK_WIDGET(w));
    return g && (gdk_window_get_state(g) & state) != 0;
}

// Gives nullopt for a name not in the table, which the caller reports as an unknown folder.
std::optional<platform::KnownFolder> folder_named(std::string_view name) {
    using platform::KnownFolder;
    // Built once, on the first call. The keys are views of string literals, which live as long as
    // the program, so none can dangle. "data" and "local_data" lead to the same folder.
    static const std::map<std::string_view, KnownFolder> kFolders = {
        {"home", KnownFolder::Home},           {"config", KnownFolder::Config},
        {"data", KnownFolder::Data},           {"local_data", KnownFolder::Data},
        {"cache", KnownFolder::Cache},         {"state", KnownFolder::State},
        {"runtime", KnownFolder::Runtime},     {"temp", KnownFolder::Temp},
        {"desktop", KnownFolder::Desktop},     {"document", KnownFolder::Documents},
        {"download", KnownFolder::Download},   {"audio", KnownFolder::Music},
        {"picture", KnownFolder::Pictures},    {"public", KnownFolder::Public},
        {"template", KnownFolder::Templates},  {"video", KnownFolder::Videos},
        {"app_config", KnownFolder::AppConfig}, {"app_data", KnownFolder::AppData},
        {"app_local_data", KnownFolder::AppLocalData}, {"app_cache", KnownFolder::AppCache},
        {"app_log", KnownFolder::AppLog},
    };
    auto it = kFolders.find(name);
    if (it == kFolders.end()) return std::nullopt;
    return it->second;
}

// Falls back to "/" when getcwd fails, as it does when the folder was deleted or its path does not
// fit the buffer; resolve() thus still gets an absolute base.
std::string current_folder() {
    std::string buf(4096, '\0');
    if (!getcwd(buf.data(), buf.size())) return "/";
    // getcwd wrote a C string into the buffer. Without this cut the path would drag along the
    // unused null bytes up to 4096.
    buf.resize(std::char_traits<char>::length(buf.c_str()));
    return buf;
}

// Called with nothing, it answers success with a null value, for commands that only do something.
CommandOutcome ok(json::Value v = {}) { return CommandOutcome{true, std::move(v), {}}; }
CommandOutcome fail(std::string text) { return CommandOutcome{false, {}, std::move(text)}; }

// Needs `host.context` to be set, as it is followed without a test.
std::optional<CommandOutcome> serve_app(const ShellCommandHost& host, std::string_view cmd) {
    const ShellContext& ctx = *host.context;
    if (cmd == "name") return ok(json::Value(ctx.package.name));
    if (cmd == "version") return ok(json::Value(ctx.package.version_text));
    if (cmd == "identifier") return ok(json::Value(ctx.config.identifier));
    // Built and run from its own files, not from a package format the shell knows.
    if (cmd == "bundle_type") return ok(json::Value());
    // These functions tell the version of the WebKitGTK library loaded at run time, which can
    // differ from the headers the program was built with.
    if (cmd == "shell_version") {
        return ok(json::Value(std::to_string(webkit_get_major_version()) + "." +
                              std::to_string(webkit_get_minor_version()) + "." +
                              std::to_string(webkit_get_micro_version())));
    }
    if (cmd == "supports_multiple_windows") return ok(json::Value(true));
    return std::nullopt;
}

std::optional<CommandOutcome> serve_event(const ShellCommandHost& host, std::string_view cmd, const json::Value& args) {
    // Subscriptions live in the page: the program only checks the name.
    if (cmd == "listen" || cmd == "unlisten") {
        // Called only for its throw: a bad name fails the command, a good one is not needed
        // further.
        event_arg(args);
        return ok();
    }
    if (cmd == "emit") {
        std::string event = event_arg(args);
        // Without a channel there is no one to pass the event to, and the command still succeeds.
        if (host.channel) host.channel->emit_from_page(event, arg(args, "payload"));
        return ok();
    }
    if (cmd == "emit_to") {
        std::string event = event_arg(args);
        // The target: a label, or {kind, label}. Only our one window listens.
        const json::Value& target = arg(args, "target");
        // Three forms are taken: a plain string, an object with a "label" string, and an object of
        // kind "Any", which counts as "main". "label" is looked at before "kind", so it wins when
        // both are there.
        std::string label;
        if (target.if_string()) label = target.as_string();
        else if (const json::Value* l = target.get("label"); l && l->if_string()) label = l->as_string();
        else if (const json::Value* k = target.get("kind"); k && k->if_string() && k->as_string() == "Any") label = "main";
        else throw BadArgument{"invalid args `target`: expected a label"};
        // An event for another label is dropped and still answered with success, so success does
        // not mean that a listener was reached.
        if (label == kMainWindowLabel && host.channel) host.channel->emit_from_page(event, arg(args, "payload"));
        return ok();
    }
    return std::nullopt;
}

// Apart from "resolve_directory" and "resolve", these commands depend on their arguments alone.
std::optional<CommandOutcome> serve_path(const ShellCommandHost& host, std::string_view cmd, const json::Value& args) {
    if (cmd == "resolve_directory") {
        std::string name = text_arg(args, "directory");
        auto which = folder_named(name);
        // Two failures are kept apart: a name missing from the table, and a known folder that this
        // system does not provide.
        if (!which) return fail("unknown base folder: " + name);
        auto folder = platform::known_folder(*which, host.context->config.identifier);
        if (!folder) return fail("this system names no " + name + " folder");
        std::string path = folder->string();
        // The optional "path" is appended with join(), so an absolute one still goes below the
        // folder: "/home/u" with "/x" gives "/home/u/x". Without it the folder is returned as the
        // platform gave it, not normalized.
        if (const json::Value& rel = arg(args, "path"); rel.if_string() && !rel.as_string().empty())
            path = paths::join({path, rel.as_string()});
        return ok(json::Value(path));
    }
    // The working folder is asked for on each call, so a change of it takes effect at once.
    if (cmd == "resolve") return ok(json::Value(paths::resolve(texts_arg(args, "paths"), current_folder())));
    if (cmd == "normalize") return ok(json::Value(paths::normalize(text_arg(args, "path"))));
    if (cmd == "join") return ok(json::Value(paths::join(texts_arg(args, "paths"))));
    if (cmd == "dirname") return ok(json::Value(paths::dirname(text_arg(args, "path"))));
    if (cmd == "extname") return ok(json::Value(paths::extname(text_arg(args, "path"))));
    if (cmd == "basename") {
        const json::Value& ext = arg(args, "ext");
        // An "ext" that is missing or not a string means that no extension is removed; it is not
        // an error.
        return ok(json::Value(paths::basename(text_arg(args, "path"), ext.if_string() ? ext.as_string() : "")));
    }
    if (cmd == "is_absolute") {
        std::string p = text_arg(args, "path");
        // The test for empty must come first, since front() of an empty string is undefined.
        return ok(json::Value(!p.empty() && p.front() == '/'));
    }
    return std::nullopt;
}

// The order of the checks matters: "list" has an answer without a window, the mobile queries count
// as unknown, and what follows may rely on `w` not being null.
std::optional<CommandOutcome> serve_window(const ShellCommandHost& host, std::string_view cmd, const json::Value& args) {
    // The hook itself may be unset, or may return null once the window is gone; both count as no
    // window.
    GtkWindow* w = host.window ? host.window() : nullptr;
    if (cmd == "list") {
        json::Array labels;
        if (w) labels.emplace_back(std::string(kMainWindowLabel));
        return ok(json::Value(std::move(labels)));
    }
    // The mobile platforms' queries have nothing to answer here.
    if (cmd == "activity_name" || cmd == "scene_identifier") return std::nullopt;
    if (!w) return fail("window not found");
    GtkWidget* widget = GTK_WIDGET(w);
    // Null until the window is realized, so the queries below that use it test it first.
    GdkWindow* g = gtk_widget_get_window(widget);
    // GTK's positions and sizes are in logical pixels; they are multiplied by this before they go
    // to the page, so (100, 50) at scale 2 is told as (200, 100).
    int scale = gtk_widget_get_scale_factor(widget);
    if (cmd == "title") {
        const char* t = gtk_window_get_title(w);
        return ok(json::Value(std::string(t ? t : "")));
    }
    if (cmd == "theme") {
        GtkSettings* s = gtk_widget_get_settings(widget);
        gboolean prefer_dark = FALSE;
        char* name = nullptr;
        // g_object_get hands out a new copy of the theme name that must be freed, and its argument
        // list must end with the null pointer. `name` starts as null so that the steps after it
        // also work when no theme is set.
        g_object_get(s, "gtk-application-prefer-dark-theme", &prefer_dark, "gtk-theme-name", &name, nullptr);
        const std::string theme = protocol::ascii_lower(name ? name : "");
        g_free(name);
        // A theme counts as dark by the setting or by its name: "Adwaita-dark" matches even when
        // the setting is off. The name was lowered first, so its case does not matter.
        bool dark = prefer_dark || theme.find("dark") != std::string::npos;
        return ok(json::Value(std::string(dark ? "dark" : "light")));
    }
    if (cmd == "scale_factor") return ok(json::Value(static_cast<double>(scale)));
    // The inner position is where the GdkWindow starts on the screen; the outer one includes the
    // frame that the window manager draws. Without a GdkWindow both are (0, 0).
    if (cmd == "inner_position" || cmd == "outer_position") {
        int x = 0, y = 0;
        if (g && cmd == "inner_position") gdk_window_get_origin(g, &x, &y);
        if (g && cmd == "outer_position") {
            GdkRectangle r;
            gdk_window_get_frame_extents(g, &r);
            x = r.x;
            y = r.y;
        }
        return ok(point(x * scale, y * scale));
    }
    if (cmd == "inner_size" || cmd == "outer_size") {
        // The outer size starts from the inner one and keeps it when there is no GdkWindow to ask
        // for the frame.
        int width = gtk_widget_get_allocated_width(widget), height = gtk_widget_get_allocated_height(widget);
        if (g && cmd == "outer_size") {
            GdkRectangle r;
            gdk_window_get_frame_extents(g, &r);
            width = r.width;
            height = r.height;
        }
        return ok(size(width * scale, height * scale));
    }
    if (cmd == "is_fullscreen") return ok(json::Value(has_state(w, GDK_WINDOW_STATE_FULLSCREEN)));
    if (cmd == "is_maximized") return ok(json::Value(has_state(w, GDK_WINDOW_STATE_MAXIMIZED)));
    if (cmd == "is_minimized") return ok(json::Value(has_state(w, GDK_WINDOW_STATE_ICONIFIED)));
    if (cmd == "is_always_on_top") return ok(json::Value(has_state(w, GDK_WINDOW_STATE_ABOVE)));
    if (cmd == "is_focused") return ok(json::Value(static_cast<bool>(gtk_window_is_active(w))));
    if (cmd == "is_decorated") return ok(json::Value(static_cast<bool>(gtk_window_get_decorated(w))));
    // GTK 3 has no separate switch for maximizing, so being resizable answers both questions.
    if (cmd == "is_resizable" || cmd == "is_maximizable")
        return ok(json::Value(static_cast<bool>(gtk_window_get_resizable(w))));
    if (cmd == "is_minimizable") return ok(json::Value(true));
    if (cmd == "is_closable") return ok(json::Value(static_cast<bool>(gtk_window_get_deletable(w))));
    if (cmd == "is_visible") return ok(json::Value(static_cast<bool>(gtk_widget_get_visible(widget))));
    if (cmd == "is_enabled") return ok(json::Value(static_cast<bool>(gtk_widget_get_sensitive(widget))));
    GdkDisplay* display = gtk_widget_get_display(widget);
    if (cmd == "current_monitor") return ok(g ? monitor_value(gdk_display_get_monitor_at_window(display, g)) : json::Value());
    if (cmd == "primary_monitor") return ok(monitor_value(gdk_display_get_primary_monitor(display)));
    if (cmd == "monitor_from_point") {
        double x = number_arg(args, "x"), y = number_arg(args, "y");
        // The page gives device pixels and GDK wants logical ones, so this goes the other way: x =
        // 3000 at scale 2 asks for 1500. Fractions are cut off.
        return ok(monitor_value(
            gdk_display_get_monitor_at_point(display, static_cast<int>(x) / scale, static_cast<int>(y) / scale)));
    }
    if (cmd == "available_monitors") {
        json::Array all;
        for (int i = 0; i < gdk_display_get_n_monitors(display); ++i)
            all.push_back(monitor_value(gdk_display_get_monitor(display, i)));
        return ok(json::Value(std::move(all)));
    }
    if (cmd == "cursor_position") {
        GdkSeat* seat = gdk_display_get_default_seat(display);
        // A seat may be missing or have no pointer, as on a touch-only device; the position then
        // stays (0, 0).
        GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
        int x = 0, y = 0;
        if (pointer) gdk_device_get_position(pointer, nullptr, &x, &y);
        return ok(point(x * scale, y * scale));
    }
    if (cmd == "toggle_maximize") {
        // This only asks the window manager, which may act later, so "is_maximized" asked right
        // afterwards can still give the old state.
        if (has_state(w, GDK_WINDOW_STATE_MAXIMIZED)) gtk_window_unmaximize(w);
        else gtk_window_maximize(w);
        return ok();
    }
    return std::nullopt;
}

std::optional<CommandOutcome> serve_webview(const ShellCommandHost& host, std::string_view cmd) {
    WebKitWebView* v = host.view ? host.view() : nullptr;
    if (cmd == "list") {
        json::Array all;
        if (v) {
            json::Value entry = json::Value::object();
            entry["label"] = json::Value(std::string(kMainWindowLabel));
            entry["window"] = json::Value(std::string(kMainWindowLabel));
            all.push_back(std::move(entry));
        }
        return ok(json::Value(std::move(all)));
    }
    // Unknown names leave before the view is looked at, so they stay "unknown" even when there is
    // no view. With only three names left, the last line may take whatever is not "position" as
    // "size".
    if (cmd != "position" && cmd != "size" && cmd != "toggle_devtools") return std::nullopt;
    if (!v) return fail("webview not found");
    if (cmd == "toggle_devtools") {
        // The inspector needs the developer extras; they stay on once asked for.
        webkit_settings_set_enable_developer_extras(webkit_web_view_get_settings(v), TRUE);
        WebKitWebInspector* inspector = webkit_web_view_get_inspector(v);
        // The inspector having a view of its own is taken as the sign that it is open, so no flag
        // is needed here that could go stale when the user closes it.
        if (webkit_web_inspector_get_web_view(inspector)) webkit_web_inspector_close(inspector);
        else webkit_web_inspector_show(inspector);
        return ok();
    }
    GtkAllocation a;
    // The allocation is the view's place inside the window, not on the screen.
    gtk_widget_get_allocation(GTK_WIDGET(v), &a);
    int scale = gtk_widget_get_scale_factor(GTK_WIDGET(v));
    return ok(cmd == "position" ? point(a.x * scale, a.y * scale) : size(a.width * scale, a.height * scale));
}


// ---------------------------------------------------------------- images and menus

uint64_t rid_arg(const json::Value& args, std::string_view key = "rid") {
    const json::Value& v = arg(args, key);
    // Only the unsigned kind is taken: -1, 1.5 or "3" are refused, never rounded or converted.
    if (v.kind() != json::Value::Kind::UInt) throw BadArgument{"invalid args `" + std::string(key) + "`: expected a resource id"};
    return v.as_uint();
}

std::string no_resource(uint64_t rid) { return "no resource with id " + std::to_string(rid); }

// The first element outside 0 to 255 refuses the whole array. The range is tested before the cast,
// which would otherwise turn 256 into 0.
std::vector<uint8_t> bytes_arg(const json::Value& args, std::string_view key) {
    const json::Value& v = arg(args, key);
    auto bad = [&] { return BadArgument{"invalid args `" + std::string(key) + "`: expected an array of bytes"}; };
    if (!v.if_array()) throw bad();
    std::vector<uint8_t> out;
    out.reserve(v.as_array().size());
    for (const json::Value& e : v.as_array()) {
        if (e.kind() != json::Value::Kind::UInt || e.as_uint() > 255) throw bad();
        out.push_back(static_cast<uint8_t>(e.as_uint()));
    }
    return out;
}

// With both sides at most 4096, width times height times 4 is at most 67108864, so the size
// computed from them cannot overflow.
uint32_t side_arg(const json::Value& args, std::string_view key) {
    const json::Value& v = arg(args, key);
    if (v.kind() != json::Value::Kind::UInt || v.as_uint() == 0 || v.as_uint() > kMaxImageSide)
        throw BadArgument{"invalid args `" + std::string(key) + "`: expected a whole number from 1 to " +
                          std::to_string(kMaxImageSide)};
    return static_cast<uint32_t>(v.as_uint());
}

// Asks find() first so that a number nobody holds and a number of something else get different
// messages. It throws instead of returning null, so callers use the result unchecked.
std::shared_ptr<ShellImage> image_of(ShellResources& r, uint64_t rid) {
    if (!r.find(rid)) throw BadArgument{no_resource(rid)};
    auto img = r.image(rid);
    if (!img) throw BadArgument{"resource " + std::to_string(rid) + " is not an image"};
    return img;
}

std::optional<CommandOutcome> serve_image(ShellResources& r, std::string_view cmd, const json::Value& args) {
    // Puts the finished image into the table and answers with its new number, which the page uses
    // from then on.
    auto held = [&](ShellImage img) {
        return ok(json::Value(r.add(std::make_shared<ShellImage>(std::move(img)))));
    };
    // Only the commands that make an image sit in this block: an Error from decoding or loading
    // becomes a failed outcome with its text.
    try {
        if (cmd == "new") {
            ShellImage img;
            img.width = side_arg(args, "width");
            img.height = side_arg(args, "height");
            img.rgba = bytes_arg(args, "rgba");
            // The size_t at the front makes the whole product be computed in size_t. An image of 2
            // by 3 needs exactly 24 bytes.
            if (img.rgba.size() != size_t{img.width} * img.height * 4)
                return fail("the RGBA bytes do not match the size: " + std::to_string(img.rgba.size()) + " bytes for " +
                            std::to_string(img.width) + "×" + std::to_string(img.height));
            return held(std::move(img));
        }
        if (cmd == "from_bytes") {
            std::vector<uint8_t> bytes = bytes_arg(args, "bytes");
            return held(decode_image(bytes.data(), bytes.size()));
        }
        if (cmd == "from_path") return held(load_image_file(text_arg(args, "path")));
    } catch (const Error& e) {
        return fail(e.what());
    }
    if (cmd == "rgba") {
        json::Array bytes;
        auto img = image_of(r, rid_arg(args));
        bytes.reserve(img->rgba.size());
        // Each byte becomes a JSON number of its own, so an image of 100 by 100 answers with 40000
        // of them.
        for (uint8_t b : img->rgba) bytes.emplace_back(uint64_t{b});
        return ok(json::Value(std::move(bytes)));
    }
    if (cmd == "size") {
        auto img = image_of(r, rid_arg(args));
        return ok(size(static_cast<int>(img->width), static_cast<int>(img->height)));
    }
    return std::nullopt;
}

using Kind = MenuNode::Kind;

// The counterpart of image_of() for menus and items, with the same two messages.
std::shared_ptr<MenuNode> node_of(ShellResources& r, uint64_t rid) {
    if (!r.find(rid)) throw BadArgument{no_resource(rid)};
    auto node = r.menu_node(rid);
    if (!node) throw BadArgument{"resource " + std::to_string(rid) + " is not a menu or menu item"};
    return node;
}

// Every MenuNode has an `items` list, but only menus and submenus may fill it. Commands that
// change or search a list come through here to keep that rule.
std::shared_ptr<MenuNode> holder_of(ShellResources& r, uint64_t rid) {
    auto node = node_of(r, rid);
    if (node->kind != Kind::Menu && node->kind != Kind::Submenu)
        throw BadArgument{"resource " + std::to_string(rid) + " is not a menu or submenu"};
    return node;
}

// {id, kind, rid}; an item that has no number yet gets one.
json::Value item_value(ShellResources& r, const std::shared_ptr<MenuNode>& node) {
    // A menu keeps its items alive after their numbers were released, so an item can be here
    // without one. It then gets a fresh number, not its old one.
    auto rid = r.number_of(node.get());
    json::Value v = json::Value::object();
    v["id"] = json::Value(node->id);
    v["kind"] = json::Value(std::string(menu_kind_name(node->kind)));
    v["rid"] = json::Value(rid ? *rid : r.add(node));
    return v;
}

// Searches depth first and compares addresses, not ids; the menu counts as holding itself. It ends
// only because no menu contains itself, which items_arg() sees to.
bool holds(const MenuNode& menu, const MenuNode* target) {
    if (&menu == target) return true;
    for (const auto& item : menu.items)
        if (holds(*item, target)) return true;
    return false;
}

// Declared ahead because items_arg() and make_node() call each other for nested menus.
std::shared_ptr<MenuNode> make_node(ShellResources& r, Kind kind, const json::Value& options, int depth = 0);

// The items to add: numbers of items made before, or the options of new ones.
std::vector<std::shared_ptr<MenuNode>> items_arg(ShellResources& r, const json::Value& list, const MenuNode* into,
                                                 int depth) {
    std::vector<std::shared_ptr<MenuNode>> out;
    // A single number or options object counts as a list of one. `all` refers either to the
    // caller's array or to `one`, so both copies must live until the loop ends.
    const json::Value single = list;
    const json::Array one = {single};
    const json::Array& all = list.if_array() ? list.as_array() : one;
    for (const json::Value& e : all) {
        std::shared_ptr<MenuNode> item;
        if (e.kind() == json::Value::Kind::UInt) {
            // The item itself goes into the list, not a copy, so a later change to it shows in
            // each menu that holds it.
            item = node_of(r, e.as_uint());
        } else if (e.kind() == json::Value::Kind::Object) {
            const json::Value* k = e.get("kind");
            auto kind = k && k->if_string() ? menu_kind_named(k->as_string()) : std::nullopt;
            if (!kind) throw BadArgument{"invalid args `items`: each new item needs a kind"};
            item = make_node(r, *kind, e, depth + 1);
        } else {
            throw BadArgument{"invalid args `items`: expected resource ids or item options"};
        }
        if (item->kind == Kind::Menu) throw BadArgument{"a menu cannot be an item of another; use a submenu"};
        // Refuses cycles: if submenu A holds B, adding A to B is stopped because `into` (B) is
        // found inside A. A cycle would make holds() and the search in "get" recurse without end.
        if (into && holds(*item, into)) throw BadArgument{"a submenu cannot hold itself"};
        out.push_back(std::move(item));
    }
    return out;
}

// Builds a node from the page's options and enters it in the table. A missing or wrongly typed
// "text", "enabled" or "checked" leaves the default of MenuNode, while a bad accelerator, icon or
// predefined name throws.
std::shared_ptr<MenuNode> make_node(ShellResources& r, Kind kind, const json::Value& options, int depth) {
    // The outermost node has depth 0, so depth 32 still passes and 33 throws. This bounds the
    // recursion when options are nested very deeply.
    if (depth > 32) throw BadArgument{"menus nest at most 32 deep"};
    auto node = std::make_shared<MenuNode>();
    node->kind = kind;
    const json::Value empty = json::Value::object();
    // Options that are not an object, such as a missing argument, read as an empty one. `empty` is
    // a named variable because `o` may refer to it until the end.
    const json::Value& o = options.kind() == json::Value::Kind::Object ? options : empty;
    if (const json::Value& t = arg(o, "text"); t.if_string()) node->text = t.as_string();
    if (const json::Value& e = arg(o, "enabled"); e.kind() == json::Value::Kind::Bool) node->enabled = e.as_bool();
    if (const json::Value& c = arg(o, "checked"); c.kind() == json::Value::Kind::Bool) node->checked = c.as_bool();
    if (const json::Value& a = arg(o, "accelerator"); a.if_string()) {
        // Tested now so that the page hears of a bad accelerator from this command. What is stored
        // is the page's own form, not GTK's.
        if (!gtk_accelerator(a.as_string())) throw BadArgument{"invalid accelerator " + a.as_string()};
        node->accelerator = a.as_string();
    }
    // The node shares the image with the table, so the icon stays when the image's number is
    // released later.
    if (const json::Value& i = arg(o, "icon"); i.kind() != json::Value::Kind::Null) node->icon = image_of(r, rid_arg(o, "icon"));
    if (kind == Kind::Predefined) {
        const json::Value& p = arg(o, "item");
        if (!p.if_string() || !is_predefined_item(p.as_string()))
            throw BadArgument{"unknown predefined menu item " + (p.if_string() ? p.as_string() : json::to_string(p))};
        node->predefined = p.as_string();
    }
    // "items" is read for menus and submenus only; for other kinds it is ignored.
    if (const json::Value& items = arg(o, "items"); kind == Kind::Menu || kind == Kind::Submenu) {
        if (items.kind() != json::Value::Kind::Null) node->items = items_arg(r, items, node.get(), depth);
    }
    // The number must come before the id, which falls back to it. In a fresh table, a menu with
    // two new items gives them 1 and 2 and gets 3 itself, with the id "3" if it names none.
    uint64_t rid = r.add(node);
    const json::Value& id = arg(o, "id");
    node->id = id.if_string() ? id.as_string() : std::to_string(rid);
    return node;
}

// Writes the same options a page could send and passes them through make_node(), so the checks and
// the numbering are the same. Submenus and items get numbers as well: 15 in all, counting the
// menu.
std::shared_ptr<MenuNode> default_menu(ShellResources& r) {
    auto group = [&](const char* text, std::vector<const char*> items) {
        json::Array list;
        for (const char* i : items) list.push_back(json::Value(json::Object{{"item", i}, {"kind", "Predefined"}}));
        return json::Value(json::Object{{"items", json::Value(std::move(list))}, {"kind", "Submenu"}, {"text", text}});
    };
    json::Array top = {group("File", {"CloseWindow"}),
                       group("Edit", {"Undo", "Redo", "Separator", "Cut", "Copy", "Paste", "Separator", "SelectAll"}),
                       group("Window", {"Minimize", "Maximize"})};
    return make_node(r, Kind::Menu, json::Value(json::Object{{"items", json::Value(std::move(top))}}));
}

std::optional<CommandOutcome> serve_menu(ShellResources& r, std::string_view cmd, const json::Value& args) {
    // The number is taken without a test, which holds because make_node() has just entered the
    // node in the table.
    auto made = [&](const std::shared_ptr<MenuNode>& node) {
        json::Value v = json::Value::object();
        v["id"] = json::Value(node->id);
        v["rid"] = json::Value(*r.number_of(node.get()));
        return ok(std::move(v));
    };
    if (cmd == "new") {
        const json::Value& k = arg(args, "kind");
        auto kind = k.if_string() ? menu_kind_named(k.as_string()) : std::nullopt;
        if (!kind) throw BadArgument{"invalid args `kind`: expected Menu, MenuItem, Submenu, Check, Icon or Predefined"};
        return made(make_node(r, *kind, arg(args, "options")));
    }
    if (cmd == "create_default") return made(default_menu(r));
    if (cmd == "append" || cmd == "prepend" || cmd == "insert") {
        auto menu = holder_of(r, rid_arg(args));
        // The whole list is read and checked before the menu is touched, so one bad item leaves
        // the menu as it was.
        auto items = items_arg(r, arg(args, "items"), menu.get(), 0);
        size_t at = cmd == "append" ? menu->items.size() : 0;
        if (cmd == "insert") {
            const json::Value& p = arg(args, "position");
            // A position equal to the count is allowed and means the end: a menu of 3 items takes
            // 0 to 3. The test must come before the iterator is moved by that amount.
            if (p.kind() != json::Value::Kind::UInt || p.as_uint() > menu->items.size())
                throw BadArgument{"invalid args `position`: expected a position from 0 to " +
                                  std::to_string(menu->items.size())};
            at = static_cast<size_t>(p.as_uint());
        }
        menu->items.insert(menu->items.begin() + static_cast<std::ptrdiff_t>(at), items.begin(), items.end());
        r.refresh();
        return ok();
    }
    if (cmd == "remove") {
        auto menu = holder_of(r, rid_arg(args));
        auto item = node_of(r, rid_arg(args, "item"));
        // Looks for this very item by address, not by id, and only directly in this menu, not in
        // its submenus. If the item sits here twice, only the first place is removed.
        auto it = std::find(menu->items.begin(), menu->items.end(), item);
        if (it == menu->items.end()) return fail("the item is not in this menu");
        menu->items.erase(it);
        r.refresh();
        return ok();
    }
    if (cmd == "remove_at") {
        auto menu = holder_of(r, rid_arg(args));
        const json::Value& p = arg(args, "position");
        if (p.kind() != json::Value::Kind::UInt) throw BadArgument{"invalid args `position`: expected a position"};
        // A position past the end is no error: nothing changes and the answer is null.
        if (p.as_uint() >= menu->items.size()) return ok();
        // The pointer is copied before the erase, since the menu may be the last to hold the item,
        // and item_value() still needs it.
        auto item = menu->items[static_cast<size_t>(p.as_uint())];
        menu->items.erase(menu->items.begin() + static_cast<std::ptrdiff_t>(p.as_uint()));
        r.refresh();
        return ok(item_value(r, item));
    }
    if (cmd == "items") {
        auto menu = holder_of(r, rid_arg(args));
        json::Array all;
        for (const auto& item : menu->items) all.push_back(item_value(r, item));
        return ok(json::Value(std::move(all)));
    }
    if (cmd == "get") {
        auto menu = holder_of(r, rid_arg(args));
        std::string id = text_arg(args, "id");
        // A std::function, because the lambda must call itself by name. An item's own children are
        // searched before its next sibling, and the first match wins when an id occurs twice.
        std::function<std::shared_ptr<MenuNode>(const MenuNode&)> find = [&](const MenuNode& m) -> std::shared_ptr<MenuNode> {
            for (const auto& item : m.items) {
                if (item->id == id) return item;
                if (auto deeper = find(*item)) return deeper;
            }
            return nullptr;
        };
        auto found = find(*menu);
        // Finding nothing is a normal answer, null, and not a failure.
        return ok(found ? item_value(r, found) : json::Value());
    }
    if (cmd == "popup") {
        auto menu = holder_of(r, rid_arg(args));
        // Stays empty when "at" is missing or null, which makes the popup open at the pointer.
        // When it is given, both x and y must be numbers; fractions are cut off.
        std::optional<std::pair<int, int>> at;
        if (const json::Value& a = arg(args, "at"); a.kind() != json::Value::Kind::Null)
            at = std::pair{static_cast<int>(number_arg(a, "x")), static_cast<int>(number_arg(a, "y"))};
        if (!r.popup(menu, at)) return fail("webview not found");
        return ok();
    }
    // One window: its menu bar is the application's menu on this desktop too.
    if (cmd == "set_app_menu" || cmd == "set_window_menu") {
        auto menu = node_of(r, rid_arg(args));
        // Stricter than holder_of(): a submenu has items too, but only a node of kind Menu can
        // become the bar.
        if (menu->kind != Kind::Menu) return fail("resource " + std::to_string(rid_arg(args)) + " is not a menu");
        if (!r.set_window_menu(menu)) return fail("window not found");
        return ok();
    }
    // Fetches the node for the commands on a single item and refuses a Menu. The message takes the
    // word after the first "_", so "set_text" gives "text"; for "text" itself find() returns npos,
    // and npos + 1 wraps to 0, which keeps the whole word.
    auto item = [&] {
        auto node = node_of(r, rid_arg(args));
        if (node->kind == Kind::Menu) throw BadArgument{"a menu has no " + std::string(cmd.substr(cmd.find('_') + 1))};
        return node;
    };
    // Adds to item() the demand that the node is a check item, for the commands on the checked
    // state.
    auto check = [&] {
        auto node = item();
        if (node->kind != Kind::Check) throw BadArgument{"resource " + std::to_string(rid_arg(args)) + " is not a check item"};
        return node;
    };
    if (cmd == "text") return ok(json::Value(item()->text));
    if (cmd == "set_text") {
        std::string text = text_arg(args, "text");
        item()->text = std::move(text);
        r.refresh();
        return ok();
    }
    if (cmd == "is_enabled") return ok(json::Value(item()->enabled));
    if (cmd == "set_enabled" || cmd == "set_checked") {
        // The key matches the end of the command's name. The conditional further down picks one of
        // two bool fields by reference, so a single assignment serves both commands, and
        // "set_checked" goes through check().
        const std::string key = cmd == "set_enabled" ? "enabled" : "checked";
        const json::Value& v = arg(args, key);
        if (v.kind() != json::Value::Kind::Bool) throw BadArgument{"invalid args `" + key + "`: expected a boolean"};
        (cmd == "set_enabled" ? item()->enabled : check()->checked) = v.as_bool();
        r.refresh();
        return ok();
    }
    if (cmd == "is_checked") return ok(json::Value(check()->checked));
    if (cmd == "set_accelerator") {
        const json::Value& a = arg(args, "accelerator");
        auto node = item();
        // Null removes the accelerator. An invalid one returns before anything is stored, so the
        // item keeps the one it had.
        if (a.kind() == json::Value::Kind::Null) node->accelerator.reset();
        else if (!a.if_string() || !gtk_accelerator(a.as_string()))
            return fail("invalid accelerator " + (a.if_string() ? a.as_string() : json::to_string(a)));
        else node->accelerator = a.as_string();
        r.refresh();
        return ok();
    }
    if (cmd == "set_icon") {
        auto node = item();
        if (node->kind != Kind::Icon) return fail("resource " + std::to_string(rid_arg(args)) + " is not an icon item");
        const json::Value& i = arg(args, "icon");
        // Null takes the icon off. A number that is not an image throws before the assignment, so
        // the old icon stays.
        node->icon = i.kind() == json::Value::Kind::Null ? nullptr : image_of(r, rid_arg(args, "icon"));
        r.refresh();
        return ok();
    }
    return std::nullopt;
}

}  // namespace

// Gives nullopt for a name that is not a shell command or is unknown to its group, and a failed
// outcome for a known command that could not be done. After the prefix, "menu.set_text" splits
// into the group "menu" and the command "set_text".
std::optional<CommandOutcome> serve_shell_command(const ShellCommandHost& host, std::string_view name,
                                                  const json::Value& args) {
    // A name shorter than the prefix is no special case: substr() returns what there is, and the
    // comparison fails.
    if (name.substr(0, kShellCommandPrefix.size()) != kShellCommandPrefix) return std::nullopt;
    std::string_view rest = name.substr(kShellCommandPrefix.size());
    size_t dot = rest.find('.');
    if (dot == std::string_view::npos) return std::nullopt;
    std::string_view group = rest.substr(0, dot), cmd = rest.substr(dot + 1);
    try {
        if (group == "app") return serve_app(host, cmd);
        if (group == "event") return serve_event(host, cmd, args);
        if (group == "path") return serve_path(host, cmd, args);
        if (group == "window") return serve_window(host, cmd, args);
        if (group == "webview") return serve_webview(host, cmd);
        // Without a resource table the image, menu and resource commands count as unknown, not as
        // failed. The groups above do not need the table.
        if (!host.resources) return std::nullopt;
        if (group == "image") return serve_image(*host.resources, cmd, args);
        if (group == "menu") return serve_menu(*host.resources, cmd, args);
        if (group == "resource" && cmd == "close") {
            uint64_t rid = rid_arg(args);
            // Releases only the table's hold: an item still in a menu stays there. Closing the
            // same number again fails, as nothing is held under it any more.
            if (!host.resources->close(rid)) return fail(no_resource(rid));
            return ok();
        }
    } catch (const BadArgument& e) {
        return fail(e.text);
    }
    return std::nullopt;
}

}  // namespace varnel::desktop::shell
