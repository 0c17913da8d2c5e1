#pragma once
// Desktop notifications through the session's notification server.
//
// Threads: show_notification makes synchronous D-Bus calls; call it off the
// main thread (the blocking pool). Calls are serialised here.
#include <string>

namespace varnel::desktop::platform {

// The name notifications are shown under.
inline constexpr const char* kNotifierName = "VARNEL Desk";

// Shows one notification. The summary is plain text; the body is escaped for
// the server's markup only when the server announces "body-markup" (else
// it would show "&amp;"). `sound` false asks the server to stay silent.
// Gives false when no server answers or it refuses; never throws.
bool show_notification(const std::string& summary, const std::string& body, bool sound);

}  // namespace varnel::desktop::platform
