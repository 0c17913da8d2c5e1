#pragma once
// The process-wide switches: what the window's commands (and the server's
// policy) set and every session, tool and hook reads.
//
// Threads: any thread may set or read any of them at any time. A read gives
// one whole value (atomics, or a mutex held only for a copy), so a change
// applies to the next call that reads it, never half-way through one: a
// session reads its connect time-out, pin and key profile once per attempt,
// a tool call its switches once when it starts.
//
// Not here: the consent mode, its deny switch and its time-out belong to a
// ConsentState (core/session/consent.hpp), which the application owns once
// and tests build one per case; one-shot hand-offs (the next Hello's member
// name) and handlers registered at start-up are not switches either.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace varnel::core::inline base {

// While on, a request for full access is served as read access. Off at start.
void set_writes_in_folder_flag(bool on);
bool writes_in_folder_flag();

// The owner's network switch for commands. Its start value is off when
// VARNEL_SANDBOX_NET is exactly "off" (read once per process); a call here
// overrides that.
void set_network_switch(bool allowed);
bool network_switch();
// The server policy's permission; stored on every policy message. On at start.
void set_policy_network(bool allowed);
bool policy_network();

// Project hooks run only while this is on. Off at start.
void set_hooks_enabled(bool on);
bool hooks_enabled();

inline constexpr uint64_t kDefaultConnectTimeout = 15;
// Stores min(max(seconds, 5), 600).
void set_connect_timeout(uint64_t seconds);
uint64_t connect_timeout();

// The certificate pin the owner set; a text that is blank counts as none.
// (core/session/tls.hpp's cert_pin() falls back to the environment.)
void set_cert_pin(std::optional<std::string> pin);
std::optional<std::string> cert_pin_setting();

// The key profile, as given (the key store filters it when it loads).
void set_key_profile(std::string profile);
std::string key_profile();

// The device root of the loop the window started last (set by `start`), so
// that the checks of undo and attachments can allow files under it; none
// before the first start.
void set_device_root(std::filesystem::path root);
std::optional<std::filesystem::path> device_root();

// The project folders, canonical and in the window's order (set_folders in
// core/session/project_folders.hpp makes them so before storing them here).
void set_project_folders(std::vector<std::string> folders);
std::vector<std::string> project_folders();

// Every switch back to its start value, the environment read again: for tests
// that change switches, so one case cannot leak into the next.
void reset_settings_for_tests();

}  // namespace varnel::core::base
