/*
 * Keeps the images and menus that the page knows by number, and turns menu trees into GTK widgets.
 * Page-side state lives in `MenuNode` trees; widgets are built from them by `fill` and
 * `build_item`, which call each other for submenus, and are thrown away rather than updated. A
 * picked item comes back through its `Pick` to the table, which either runs a predefined action or
 * calls the `activated` hook. The window's menu bar is kept in `bar_menu_`, so a changed tree
 * shows in it only after `refresh`. GTK is not thread-safe, so the widget methods belong on the
 * main thread.
 */
#include "desktop/shell/resources.hpp"

#include <gdk-pixbuf/gdk-pixbuf.h>

#include <array>
#include <cctype>
#include <cstring>
#include <string_view>

#include "protocol/ascii.hpp"
#include "protocol/error.hpp"

namespace varnel::desktop::shell {

namespace {

// Pixels a side. Menu icons are scaled to this square whatever their own proportions.
constexpr int kIconSize = 16;

// `name` is the key that `run_predefined` compares with, while `label` is the text shown when the
// item has none of its own.
struct Predefined {
    std::string_view name;
    std::string_view label;
};
constexpr std::array<Predefined, 10> kPredefined = {{
    {"Separator", ""},
    {"Undo", "Undo"},
    {"Redo", "Redo"},
    {"Cut", "Cut"},
    {"Copy", "Copy"},
    {"Paste", "Paste"},
    {"SelectAll", "Select All"},
    {"Minimize", "Minimize"},
    {"Maximize", "Maximize"},
    {"CloseWindow", "Close Window"},
}};

// An unknown name and "Separator" both give an empty label, so this cannot tell whether a name
// exists; `is_predefined_item` does that.
std::string_view predefined_label(std::string_view name) {
    for (const auto& p : kPredefined)
        if (p.name == name) return p.label;
    return {};
}

// Copies the picture into tightly packed RGBA, four bytes a pixel, and leaves the caller's
// reference to `pb` alone. Both branches yield a reference owned here, either an extra one on `pb`
// or a new pixbuf with opaque alpha, so the single unref at the end fits both.
ShellImage from_pixbuf(GdkPixbuf* pb) {
    GdkPixbuf* rgba = gdk_pixbuf_get_has_alpha(pb) ? GDK_PIXBUF(g_object_ref(pb)) : gdk_pixbuf_add_alpha(pb, FALSE, 0, 0, 0);
    ShellImage img;
    img.width = static_cast<uint32_t>(gdk_pixbuf_get_width(rgba));
    img.height = static_cast<uint32_t>(gdk_pixbuf_get_height(rgba));
    // Rows in a pixbuf may be padded, so they are copied one by one. For a picture 3 wide and 2
    // high the result has 24 bytes and its second row starts at 12, while in the source it starts
    // at `stride`, which can be larger.
    const int stride = gdk_pixbuf_get_rowstride(rgba);
    const guint8* pixels = gdk_pixbuf_read_pixels(rgba);
    img.rgba.resize(size_t{img.width} * img.height * 4);
    for (uint32_t y = 0; y < img.height; ++y)
        std::memcpy(img.rgba.data() + size_t{y} * img.width * 4, pixels + static_cast<size_t>(y) * stride,
                    size_t{img.width} * 4);
    g_object_unref(rgba);
    return img;
}

// The reverse of `from_pixbuf`: the stride passed is width times 4, so `rgba` must hold unpadded
// rows of exactly that size. The caller owns the result.
GdkPixbuf* pixbuf_of(const ShellImage& img) {
    // `g_bytes_new` copies the pixels, so the pixbuf stays valid after `img` changes or goes.
    GBytes* bytes = g_bytes_new(img.rgba.data(), img.rgba.size());
    GdkPixbuf* pb = gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8, static_cast<int>(img.width),
                                              static_cast<int>(img.height), static_cast<int>(img.width) * 4);
    g_bytes_unref(bytes);
    return pb;
}

// What a built widget needs when the user picks it: the item, and the table
// to tell (gone when the table went first).
struct Pick {
    // Weak, so an open widget does not keep a node alive: once the last owner lets go of the node,
    // picking its item does nothing.
    std::weak_ptr<MenuNode> item;
    std::weak_ptr<ShellResources*> table;
};

// Text that `gtk_accelerator` cannot turn into a GTK shortcut is passed over silently: the item is
// still built, just without one.
void show_accelerator(GtkWidget* label, GtkWidget* item, const MenuNode& node, GtkAccelGroup* accels) {
    if (!node.accelerator || !GTK_IS_ACCEL_LABEL(label)) return;
    auto form = gtk_accelerator(*node.accelerator);
    if (!form) return;
    guint key = 0;
    GdkModifierType mods{};
    gtk_accelerator_parse(form->c_str(), &key, &mods);
    gtk_accel_label_set_accel(GTK_ACCEL_LABEL(label), key, mods);
    // In the menu bar the shortcut works too; a popup only shows it.
    if (accels) gtk_widget_add_accelerator(item, "activate", accels, key, mods, GTK_ACCEL_VISIBLE);
}

}  // namespace

// These names are also what `menu_kind_named` accepts, so changing one changes both directions. A
// plain item is "MenuItem", not "Item".
const char* menu_kind_name(MenuNode::Kind kind) {
    switch (kind) {
        case MenuNode::Kind::Menu: return "Menu";
        case MenuNode::Kind::Submenu: return "Submenu";
        case MenuNode::Kind::Item: return "MenuItem";
        case MenuNode::Kind::Check: return "Check";
        case MenuNode::Kind::Icon: return "Icon";
        case MenuNode::Kind::Predefined: return "Predefined";
    }
    // Reached only by a value outside the enum.
    return "";
}

// Searches by way of `menu_kind_name`, so the spellings exist once. A new kind must be added to
// this list too, or its name will not be found.
std::optional<MenuNode::Kind> menu_kind_named(std::string_view name) {
    for (auto k : {MenuNode::Kind::Menu, MenuNode::Kind::Submenu, MenuNode::Kind::Item, MenuNode::Kind::Check,
                   MenuNode::Kind::Icon, MenuNode::Kind::Predefined})
        if (name == menu_kind_name(k)) return k;
    return std::nullopt;
}

bool is_predefined_item(std::string_view name) {
    for (const auto& p : kPredefined)
        if (p.name == name) return true;
    return false;
}

// Turns "CmdOrCtrl+Shift+P" into GTK's "<Control><Shift>p". Parts are read from the left in any
// letter case: the last one must be a key and those before it modifiers, so "A+B" and "Ctrl" alone
// give nothing.
std::optional<std::string> gtk_accelerator(std::string_view accelerator) {
    std::string mods, key;
    while (!accelerator.empty()) {
        // Searching from position 1 lets a part be "+" itself. "Ctrl++" splits at 4 into "Ctrl"
        // and "+", the second search finds nothing, and the result is "<Control>plus". "Ctrl+"
        // leaves nothing after the split, so "ctrl" is taken as the key and rejected.
        size_t plus = accelerator.find('+', 1);  // "+" alone, or last, is the key itself
        std::string_view part = accelerator.substr(0, plus);
        accelerator = plus == std::string_view::npos ? std::string_view() : accelerator.substr(plus + 1);
        const std::string p = protocol::ascii_lower(part);
        if (accelerator.empty()) {
            if (p.size() == 1 && std::isalnum(static_cast<unsigned char>(p[0]))) key = p;
            else if (p == "+" || p == "plus") key = "plus";
            else if (p == "-" || p == "minus") key = "minus";
            else if (p == "enter" || p == "return") key = "Return";
            else if (p == "esc" || p == "escape") key = "Escape";
            else if (p == "pageup") key = "Page_Up";
            else if (p == "pagedown") key = "Page_Down";
            else if (p == "space") key = "space";
            else if (p == "backspace") key = "BackSpace";
            else if (p == "delete" || p == "del") key = "Delete";
            else {
                // Tab, Home, End, Insert, Up, Down, Left, Right, F1..F24: GTK's own names.
                static constexpr std::string_view kNamed[] = {"tab", "home", "end", "insert", "up", "down", "left", "right"};
                // GTK's key names are case-sensitive, so the lowered part gets its first letter
                // back in upper case: "home" becomes "Home".
                for (std::string_view n : kNamed)
                    if (p == n) key = protocol::ascii_upper(p[0]) + p.substr(1);
                if (key.empty() && p.size() >= 2 && p[0] == 'f' && p.find_first_not_of("0123456789", 1) == std::string::npos) {
                    int n = std::stoi(p.substr(1));
                    if (n >= 1 && n <= 24) key = "F" + std::to_string(n);
                }
            }
            if (key.empty()) return std::nullopt;
            break;
        }
        if (p == "cmdorctrl" || p == "commandorcontrol" || p == "ctrl" || p == "control") mods += "<Control>";
        else if (p == "alt" || p == "option") mods += "<Alt>";
        else if (p == "shift") mods += "<Shift>";
        else if (p == "super" || p == "meta" || p == "cmd" || p == "command") mods += "<Super>";
        else return std::nullopt;
    }
    // Only an empty input gets here without a key, because the loop then never runs.
    if (key.empty()) return std::nullopt;
    std::string form = mods + key;
    // GTK has the last word: it sets the key to 0 for a form it cannot parse, so a returned string
    // is one that `show_accelerator` can parse again.
    guint k = 0;
    GdkModifierType m{};
    gtk_accelerator_parse(form.c_str(), &k, &m);
    if (k == 0) return std::nullopt;
    return form;
}

// Decodes a whole picture held in memory, or throws `Error` with a reason fit to show. The loader
// is released on both the failing and the successful way out.
ShellImage decode_image(const uint8_t* data, size_t size) {
    GdkPixbufLoader* loader = gdk_pixbuf_loader_new();
    bool too_large = false;
    // Told the size before any pixel is decoded: a small file can claim a
    // huge picture, which is then never made.
    g_signal_connect(loader, "size-prepared",
                     G_CALLBACK(+[](GdkPixbufLoader* l, int w, int h, gpointer flag) {
                         // One side over the limit is enough to refuse; a side exactly at the
                         // limit passes.
                         if (w > static_cast<int>(kMaxImageSide) || h > static_cast<int>(kMaxImageSide)) {
                             *static_cast<bool*>(flag) = true;
                             gdk_pixbuf_loader_set_size(l, 1, 1);
                         }
                     }),
                     &too_large);
    GError* error = nullptr;
    bool ok = gdk_pixbuf_loader_write(loader, data, size, &error);
    // The loader must be closed before its last unref, even after a failed write, so the close
    // stands left of `&& ok`. It gets the error slot only if the write succeeded, because a GError
    // that is already set must not be set again.
    ok = gdk_pixbuf_loader_close(loader, ok ? &error : nullptr) && ok;
    // The loader owns this pixbuf, so the pixels must be copied out before the loader is released.
    GdkPixbuf* pb = ok && !too_large ? gdk_pixbuf_loader_get_pixbuf(loader) : nullptr;
    // The size reason comes before any decoder error. The text is copied here because clearing the
    // error frees its message.
    std::string why = too_large ? "the picture is larger than " + std::to_string(kMaxImageSide) + " pixels a side"
                      : error   ? error->message
                                : "not a picture this system can read";
    g_clear_error(&error);
    if (!pb) {
        g_object_unref(loader);
        throw Error(std::move(why));
    }
    ShellImage img = from_pixbuf(pb);
    g_object_unref(loader);
    return img;
}

ShellImage load_image_file(const std::string& path) {
    gchar* contents = nullptr;
    gsize length = 0;
    GError* error = nullptr;
    if (!g_file_get_contents(path.c_str(), &contents, &length, &error)) {
        std::string why = error ? error->message : "cannot read " + path;
        g_clear_error(&error);
        throw Error(std::move(why));
    }
    // `contents` is a GLib allocation that no destructor frees, so the throwing path has to free
    // it before passing the exception on.
    try {
        ShellImage img = decode_image(reinterpret_cast<const uint8_t*>(contents), length);
        g_free(contents);
        return img;
    } catch (...) {
        g_free(contents);
        throw;
    }
}

// ---------------------------------------------------------------- the table

ShellResources::ShellResources(Hooks hooks)
    : hooks_(std::move(hooks)), self_(std::make_shared<ShellResources*>(this)) {}

// The shared pointer cell is nulled before the bar is destroyed, so an item handler running from
// here on sees that the table is gone. `drop_bar` asks the window hook, which must therefore still
// be callable at this point.
ShellResources::~ShellResources() {
    *self_ = nullptr;
    drop_bar();
}

// Numbers only go up, and neither `close` nor `clear` winds them back, so a number the page still
// holds never comes to mean a newer resource.
uint64_t ShellResources::add(Resource r) {
    uint64_t rid = next_++;
    table_.emplace(rid, std::move(r));
    return rid;
}

// The pointer refers into the table and is good only until that entry is erased.
const ShellResources::Resource* ShellResources::find(uint64_t rid) const {
    auto it = table_.find(rid);
    return it == table_.end() ? nullptr : &it->second;
}

// Null for an unknown number and also for one that names another type of resource, so a menu's
// number is not mistaken for an image.
std::shared_ptr<ShellImage> ShellResources::image(uint64_t rid) const {
    const Resource* r = find(rid);
    auto* img = r ? std::get_if<std::shared_ptr<ShellImage>>(r) : nullptr;
    return img ? *img : nullptr;
}

std::shared_ptr<MenuNode> ShellResources::menu_node(uint64_t rid) const {
    const Resource* r = find(rid);
    auto* node = r ? std::get_if<std::shared_ptr<MenuNode>>(r) : nullptr;
    return node ? *node : nullptr;
}

// A linear search by identity, not by the item's `id`. A node that is only part of a menu tree and
// was never added has no number.
std::optional<uint64_t> ShellResources::number_of(const MenuNode* node) const {
    for (const auto& [rid, r] : table_) {
        auto* n = std::get_if<std::shared_ptr<MenuNode>>(&r);
        if (n && n->get() == node) return rid;
    }
    return std::nullopt;
}

// Drops the table's share only: a node still held by a parent menu or by `bar_menu_` lives on.
// False means the number was not there.
bool ShellResources::close(uint64_t rid) { return table_.erase(rid) > 0; }

// The window's bar survives this, since `bar_menu_` holds its tree separately.
void ShellResources::clear() { table_.clear(); }

// ---------------------------------------------------------------- widgets

GtkWidget* ShellResources::build_item(const std::shared_ptr<MenuNode>& node, GtkAccelGroup* accels) {
    using Kind = MenuNode::Kind;
    if (node->kind == Kind::Predefined && node->predefined == "Separator") return gtk_separator_menu_item_new();
    std::string text = node->text;
    // An item's own text wins; without it "SelectAll" shows as "Select All".
    if (text.empty() && node->kind == Kind::Predefined) text = std::string(predefined_label(node->predefined));
    GtkWidget* item = nullptr;
    GtkWidget* label = nullptr;
    if (node->kind == Kind::Check) {
        item = gtk_check_menu_item_new_with_label(text.c_str());
        // Must come before the "activate" handler is connected: setting the state of a check item
        // emits that signal, and building a checked item would otherwise report a pick.
        gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(item), node->checked);
        label = gtk_bin_get_child(GTK_BIN(item));
    } else if (node->kind == Kind::Icon) {
        item = gtk_menu_item_new();
        GtkWidget* box = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 6);
        // A picture without area cannot be scaled, so the item then has just its text.
        if (node->icon && node->icon->width > 0 && node->icon->height > 0) {
            GdkPixbuf* pb = pixbuf_of(*node->icon);
            GdkPixbuf* small = gdk_pixbuf_scale_simple(pb, kIconSize, kIconSize, GDK_INTERP_BILINEAR);
            gtk_box_pack_start(GTK_BOX(box), gtk_image_new_from_pixbuf(small), FALSE, FALSE, 0);
            // The image widget holds its own reference to the scaled pixbuf, so both local ones
            // can go.
            g_object_unref(small);
            g_object_unref(pb);
        }
        label = gtk_accel_label_new(text.c_str());
        gtk_label_set_xalign(GTK_LABEL(label), 0);
        // This label sits in a box instead of directly in the item, so it has to be told which
        // widget its shortcut belongs to.
        gtk_accel_label_set_accel_widget(GTK_ACCEL_LABEL(label), item);
        gtk_box_pack_start(GTK_BOX(box), label, TRUE, TRUE, 0);
        gtk_container_add(GTK_CONTAINER(item), box);
    } else {
        item = gtk_menu_item_new_with_label(text.c_str());
        label = gtk_bin_get_child(GTK_BIN(item));
    }
    gtk_widget_set_sensitive(item, node->enabled);
    show_accelerator(label, item, *node, accels);
    // Submenu items return before the handler is connected, so opening one reports nothing to the
    // hooks.
    if (node->kind == Kind::Submenu) {
        GtkWidget* sub = gtk_menu_new();
        if (accels) gtk_menu_set_accel_group(GTK_MENU(sub), accels);
        fill(GTK_MENU_SHELL(sub), *node, accels);
        gtk_menu_item_set_submenu(GTK_MENU_ITEM(item), sub);
        return item;
    }
    g_signal_connect_data(
        item, "activate", G_CALLBACK(+[](GtkMenuItem* w, gpointer data) {
            auto* pick = static_cast<Pick*>(data);
            auto node = pick->item.lock();
            auto table = pick->table.lock();
            // Covers three cases: the node has been freed, the table has been destroyed, or the
            // table is being destroyed and has nulled its pointer.
            if (!node || !table || !*table) return;
            // GTK toggles the item before handlers connected to "activate" run, so this reads the
            // new state. Storing it in the node keeps the tick when the menu is next built.
            if (node->kind == MenuNode::Kind::Check) node->checked = gtk_check_menu_item_get_active(GTK_CHECK_MENU_ITEM(w));
            if (node->kind == MenuNode::Kind::Predefined) (*table)->run_predefined(node->predefined);
            else if ((*table)->hooks_.activated) (*table)->hooks_.activated(node->id);
        }),
        new Pick{node, self_}, +[](gpointer data, GClosure*) { delete static_cast<Pick*>(data); }, GConnectFlags{});
    return item;
}

// `accels` is null for a popup and is handed down unchanged, so submenus follow the same choice.
void ShellResources::fill(GtkMenuShell* shell, const MenuNode& menu, GtkAccelGroup* accels) {
    for (const auto& item : menu.items) gtk_menu_shell_append(shell, build_item(item, accels));
}

// Editing commands need the view and window actions need the window; whichever is absent, its
// actions do nothing. An unknown name is ignored.
void ShellResources::run_predefined(const std::string& name) {
    WebKitWebView* view = hooks_.view ? hooks_.view() : nullptr;
    GtkWindow* window = hooks_.window ? hooks_.window() : nullptr;
    static const std::pair<std::string_view, const char*> kEditing[] = {
        {"Undo", WEBKIT_EDITING_COMMAND_UNDO}, {"Redo", WEBKIT_EDITING_COMMAND_REDO},
        {"Cut", WEBKIT_EDITING_COMMAND_CUT},   {"Copy", WEBKIT_EDITING_COMMAND_COPY},
        {"Paste", WEBKIT_EDITING_COMMAND_PASTE}, {"SelectAll", WEBKIT_EDITING_COMMAND_SELECT_ALL},
    };
    for (const auto& [n, command] : kEditing)
        if (n == name && view) webkit_web_view_execute_editing_command(view, command);
    if (!window) return;
    if (name == "Minimize") gtk_window_iconify(window);
    if (name == "Maximize") {
        // "Maximize" toggles. A window not yet realized has no GdkWindow to ask for its state and
        // is maximized.
        GdkWindow* g = gtk_widget_get_window(GTK_WIDGET(window));
        if (g && (gdk_window_get_state(g) & GDK_WINDOW_STATE_MAXIMIZED)) gtk_window_unmaximize(window);
        else gtk_window_maximize(window);
    }
    // As the window manager's close: keep-running still hides instead.
    if (name == "CloseWindow") gtk_window_close(window);
}

// Returns as soon as the menu has been asked to show, without waiting for a pick. False means
// there is no view to attach it to.
bool ShellResources::popup(const std::shared_ptr<MenuNode>& menu, std::optional<std::pair<int, int>> at) {
    WebKitWebView* view = hooks_.view ? hooks_.view() : nullptr;
    if (!view) return false;
    GtkWidget* shown = gtk_menu_new();
    // Without an accelerator group, so a short-lived menu does not register shortcuts with the
    // window.
    fill(GTK_MENU_SHELL(shown), *menu, nullptr);
    gtk_widget_show_all(shown);
    gtk_menu_attach_to_widget(GTK_MENU(shown), GTK_WIDGET(view), nullptr);
    // Destroyed once closed, after a picked item has run (GTK closes the
    // menu before it activates the item).
    g_signal_connect(shown, "deactivate", G_CALLBACK(+[](GtkMenuShell* m, gpointer) {
                         g_idle_add(+[](gpointer w) {
                             gtk_widget_destroy(GTK_WIDGET(w));
                             return G_SOURCE_REMOVE;
                         }, m);
                     }),
                     nullptr);
    if (at) {
        // The point is relative to the view's GdkWindow: with `at` {40, 25} the menu's top left
        // corner goes to 40, 25, unless GTK moves it to fit the screen.
        GdkRectangle r{at->first, at->second, 1, 1};
        gtk_menu_popup_at_rect(GTK_MENU(shown), gtk_widget_get_window(GTK_WIDGET(view)), &r, GDK_GRAVITY_NORTH_WEST,
                               GDK_GRAVITY_NORTH_WEST, nullptr);
    } else {
        gtk_menu_popup_at_pointer(GTK_MENU(shown), nullptr);
    }
    return true;
}

void ShellResources::drop_bar() {
    // The bar goes with its window; `bar_` is cleared then (below).
    if (bar_) gtk_widget_destroy(bar_);
    bar_ = nullptr;
    // Checked apart from `bar_`, since a bar destroyed with its window has already cleared that
    // pointer while the group is still held here.
    if (bar_accels_) {
        GtkWindow* window = hooks_.window ? hooks_.window() : nullptr;
        // `bar_window_` is not a reference and may point to a window that is gone, so it is used
        // only when the hook still reports the same window.
        if (window && window == bar_window_) gtk_window_remove_accel_group(bar_window_, bar_accels_);
        g_object_unref(bar_accels_);
    }
    bar_accels_ = nullptr;
    bar_window_ = nullptr;
}

// When the window or the slot is missing, this returns before touching `bar_menu_`, so the earlier
// menu stays in place.
bool ShellResources::set_window_menu(std::shared_ptr<MenuNode> menu) {
    GtkWindow* window = hooks_.window ? hooks_.window() : nullptr;
    if (!window || !hooks_.menu_slot || !hooks_.menu_slot()) return false;
    bar_menu_ = std::move(menu);
    refresh();
    return true;
}

void ShellResources::refresh() {
    if (!bar_menu_) return;
    // The old bar and its group go first, so shortcuts are not registered twice. If the window or
    // slot is missing afterwards, the tree is kept and a later call can build the bar again.
    drop_bar();
    GtkWindow* window = hooks_.window ? hooks_.window() : nullptr;
    GtkBox* slot = hooks_.menu_slot ? hooks_.menu_slot() : nullptr;
    if (!window || !slot) return;
    bar_accels_ = gtk_accel_group_new();
    bar_window_ = window;
    // The window takes its own reference to the group; the one from creation stays with
    // `bar_accels_` until `drop_bar`.
    gtk_window_add_accel_group(window, bar_accels_);
    bar_ = gtk_menu_bar_new();
    // Sets `bar_` to null however the bar is destroyed, which keeps `drop_bar` from destroying it
    // a second time after the window has taken it down.
    g_signal_connect(bar_, "destroy", G_CALLBACK(gtk_widget_destroyed), &bar_);
    fill(GTK_MENU_SHELL(bar_), *bar_menu_, bar_accels_);
    gtk_box_pack_start(slot, bar_, FALSE, FALSE, 0);
    // Packing appends, so the bar is moved to the front of the slot, ahead of what is already
    // there.
    gtk_box_reorder_child(slot, bar_, 0);
    gtk_widget_show_all(bar_);
}

}  // namespace varnel::desktop::shell
