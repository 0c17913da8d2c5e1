#pragma once
// What the page holds in the shell by number: images (RGBA pixels) and menus
// with their items. The page makes them, changes them, shows a menu as a
// popup on the window or as the window's menu bar, and releases them by
// number ("resource close"). A menu item the user picks is told to the page
// as the window event "shell:menu" with the item's id.
//
// Items are shared: one item may sit in several menus and outlives its
// number while a menu still holds it. Numbers start at 1 and are never
// reused while the program runs. A new document in the view releases every
// number of the old one; a menu bar already shown stays.
//
// Threads: main thread only (GTK). Lifetime: one table for the program,
// living as long as the window; widgets it built hold their items
// themselves, so a number released while a popup is open leaves it working.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace varnel::desktop::shell {

struct ShellImage {
    uint32_t width = 0;
    uint32_t height = 0;
    std::vector<uint8_t> rgba;  // width * height * 4 bytes, rows top to bottom
};

// A menu, a submenu or one item.
struct MenuNode {
    enum class Kind { Menu, Submenu, Item, Check, Icon, Predefined };
    Kind kind = Kind::Item;
    std::string id;
    std::string text;
    bool enabled = true;
    bool checked = false;
    std::optional<std::string> accelerator;   // "CmdOrCtrl+Shift+S" form, checked when set
    std::shared_ptr<const ShellImage> icon;   // Icon items
    std::string predefined;                   // Predefined items: "Separator", "Copy", ...
    std::vector<std::shared_ptr<MenuNode>> items;  // Menu and Submenu
};

// The kind's name as the page writes it ("Menu", "MenuItem", "Submenu",
// "Check", "Icon", "Predefined"), and back.
const char* menu_kind_name(MenuNode::Kind kind);
std::optional<MenuNode::Kind> menu_kind_named(std::string_view name);

// The predefined items this platform offers, by name.
bool is_predefined_item(std::string_view name);

// An accelerator such as "CmdOrCtrl+Shift+S" or "Alt+F4" in GTK's form
// ("<Control><Shift>s"); none when a part is not a known modifier or key.
std::optional<std::string> gtk_accelerator(std::string_view accelerator);

// The largest side of an image held here: 64 MiB of pixels at most, which a
// small file claiming a huge picture must not make us hold.
inline constexpr uint32_t kMaxImageSide = 4096;

// Decodes PNG, JPEG, GIF, ICO, BMP, ... into RGBA. Throws varnel::Error with
// the decoder's text, or when the picture is larger than kMaxImageSide a
// side (checked before any pixel is decoded).
ShellImage decode_image(const uint8_t* data, size_t size);
ShellImage load_image_file(const std::string& path);

class ShellResources {
public:
    using Resource = std::variant<std::shared_ptr<ShellImage>, std::shared_ptr<MenuNode>>;

    struct Hooks {
        // Told the id of each item the user picks.
        std::function<void(const std::string& id)> activated;
        // The window, its view and the place of its menu bar; null once gone.
        std::function<GtkWindow*()> window;
        std::function<WebKitWebView*()> view;
        std::function<GtkBox*()> menu_slot;
    };
    explicit ShellResources(Hooks hooks);
    ~ShellResources();
    ShellResources(const ShellResources&) = delete;
    ShellResources& operator=(const ShellResources&) = delete;

    uint64_t add(Resource r);
    // The resource under `rid`, or none.
    const Resource* find(uint64_t rid) const;
    std::shared_ptr<ShellImage> image(uint64_t rid) const;
    std::shared_ptr<MenuNode> menu_node(uint64_t rid) const;
    // The number under which `node` is held, if it still is.
    std::optional<uint64_t> number_of(const MenuNode* node) const;
    // Releases `rid`; false when nothing is held under it.
    bool close(uint64_t rid);
    // Releases every number (a new document).
    void clear();

    // Shows `menu` as a popup at (x, y) in the view's coordinates, or at the
    // pointer when none given. False when there is no view.
    bool popup(const std::shared_ptr<MenuNode>& menu, std::optional<std::pair<int, int>> at);
    // Makes `menu` the window's menu bar, its accelerators the window's.
    // False when there is no window.
    bool set_window_menu(std::shared_ptr<MenuNode> menu);
    // Builds the menu bar anew after a change to any menu or item.
    void refresh();

private:
    void fill(GtkMenuShell* shell, const MenuNode& menu, GtkAccelGroup* accels);
    GtkWidget* build_item(const std::shared_ptr<MenuNode>& item, GtkAccelGroup* accels);
    void run_predefined(const std::string& name);
    void drop_bar();

    Hooks hooks_;
    std::map<uint64_t, Resource> table_;
    uint64_t next_ = 1;
    // The window's menu bar: its menu, the bar now shown and its accelerators.
    std::shared_ptr<MenuNode> bar_menu_;
    GtkWidget* bar_ = nullptr;
    GtkAccelGroup* bar_accels_ = nullptr;
    GtkWindow* bar_window_ = nullptr;
    // Widgets hold this to reach the table; cleared when it goes.
    std::shared_ptr<ShellResources*> self_;
};

}  // namespace varnel::desktop::shell
