#pragma once
// The two scripts the window puts into every document of its top frame, and
// the names the page knows the shell by. Both are made by the build from
// ui/shell-interface.json (the page's test stand-in reads the same file), so
// the names live in one place.
#include <string_view>

namespace varnel::desktop::shell {

struct PageInterfaceNames {
    std::string_view global;      // the global object on the page's window
    std::string_view invoke;      // its command call
    std::string_view listen;      // its event subscription
    std::string_view version;     // its version query
    std::string_view drag_enter;  // the window events of a file drag
    std::string_view drag_leave;
    std::string_view drag_drop;
    std::string_view handler;     // the script message handler the calls arrive through
    std::string_view nonce_stash; // where a nonce that arrives before the global script waits
};

const PageInterfaceNames& page_interface_names();

// The global object's script, then the dialog script: run in this order.
std::string_view global_script();
std::string_view dialog_script();

}  // namespace varnel::desktop::shell
