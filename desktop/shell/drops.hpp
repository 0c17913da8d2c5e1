#pragma once
// Files dragged onto the window. WebKit, left alone, navigates the view to a
// dropped file and the page is gone, so the view's drag signals are taken
// before WebKit sees them: the first motion of a drag is "enter", then
// "leave", and a drop hands over the dropped files' paths.
//
// Threads: main thread only (GTK). Lifetime: the handlers must outlive the view.
#include <gtk/gtk.h>

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace varnel::desktop::shell {

struct DropHandlers {
    std::function<void()> enter;
    std::function<void()> leave;
    std::function<void(std::vector<std::string> paths)> drop;
};

// The local paths of a text/uri-list, in order: "file:" addresses with no
// host or "localhost", percent-decoded. Comment lines, other schemes,
// remote hosts and paths that decode to a NUL byte are left out.
std::vector<std::string> dropped_paths(std::string_view uri_list);

// Takes the drag signals of `view`; `handlers` is kept by the view.
void take_drops(GtkWidget* view, DropHandlers handlers);

}  // namespace varnel::desktop::shell
