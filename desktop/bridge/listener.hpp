#pragma once
// The local bridge's listener: a WebSocket server on 127.0.0.1 for other
// front ends on this computer, announced with its port and token in
// bridge.json in the application's roaming folder.
//
// A client opens a WebSocket (a handshake that carries an Origin header, as
// every web page's does, is refused with 403), sends {"t":"hello","token"},
// gets {"state","t":"hello","version"} and from then on every window event;
// each {"t":"invoke","id","cmd","args"} is handed to the window's page, whose
// answer comes back through the `bridge_reply` command.
//
// Bounds: the upgrade request is read with the HTTP layer's limits (8 KiB of
// header, 1 MiB of body); the hello may be at most 4 KiB and every later
// message at most 16 MiB (larger ones end the connection with Close 1009, a
// text that is not UTF-8 with 1007); each client's unsent texts at most
// 64 MiB (ClientQueue). Running out of descriptors or memory while accepting
// pauses the listener briefly; it does not end it.
//
// Threads: `start_bridge_listener` from any thread, once per process. The
// listener and its connections run on `runtime` until the process ends, as
// tasks nobody awaits: what escapes one is logged (protocol/lone_task.hpp).
// Lifetime: `window` is called from the runtime's threads and must stay
// callable for as long as the runtime runs.
#include <boost/asio/any_io_executor.hpp>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>

namespace varnel::desktop::bridge {

struct BridgeWindow {
    // Hands `script` to the page of the window "main", to be evaluated there
    // on the main thread, and returns at once: false (nothing evaluated) when
    // there is no such window. Empty: no window, ever.
    std::function<bool(std::string script)> evaluate_in_main;
};

// Binds, stores a new token, writes bridge.json (failures there are silent)
// and accepts connections until accepting fails. A bind failure ends it
// before any token or file exists.
void start_bridge_listener(const boost::asio::any_io_executor& runtime, BridgeWindow window);

// 64 lower-case hexadecimal digits made of 32 bytes of the system's random source.
std::string make_bridge_token();

// Writes {"pid","port","token","version"} as `folder`/bridge.json, without a
// line end: missing folders are made private (0700), the file 0600, written
// to a temporary file beside it, synced and renamed over the old one, so a
// reader never sees a partial or an older, longer file's tail. Throws on failure.
void write_bridge_file(const std::filesystem::path& folder, uint32_t pid, uint16_t port, const std::string& token);

}  // namespace varnel::desktop::bridge
