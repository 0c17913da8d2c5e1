/*
 * Keeps the process-wide settings in file-local globals behind pairs of setters and getters. Flags
 * and numbers are separate atomics, while the texts, the path and the folder list share one mutex
 * and are handed out as copies. Nothing ties two settings together, so a caller of two getters may
 * see one from before a change and one from after it.
 */
#include "core/base/settings.hpp"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <mutex>
#include <string_view>
#include <utility>

#include "protocol/utf8.hpp"

namespace varnel::core::inline base {

namespace {

bool network_start_value() {
    const char* v = std::getenv("VARNEL_SANDBOX_NET");
    // Only the exact text "off" gives false: an unset variable, an empty one or "OFF" all leave
    // the network on.
    return !(v && std::string_view(v) == "off");
}

std::atomic<bool> g_writes_in_folder{false};
std::atomic<int> g_user_network{-1};  // -1: the environment not read yet
std::atomic<bool> g_policy_network{true};
std::atomic<bool> g_hooks_enabled{false};
std::atomic<uint64_t> g_connect_timeout{kDefaultConnectTimeout};

// The texts share one mutex: each is only copied or swapped under it.
std::mutex g_mutex;
std::optional<std::string> g_cert_pin;
std::string g_key_profile;
std::optional<std::filesystem::path> g_device_root;
std::vector<std::string> g_project_folders;

}  // namespace

void set_writes_in_folder_flag(bool on) { g_writes_in_folder.store(on); }
bool writes_in_folder_flag() { return g_writes_in_folder.load(); }

void set_network_switch(bool allowed) { g_user_network.store(allowed ? 1 : 0); }
bool network_switch() {
    int v = g_user_network.load();
    if (v < 0) {
        // A call to set_network_switch in between wins over the start value.
        g_user_network.compare_exchange_strong(v, network_start_value() ? 1 : 0);
        // Read again because a successful exchange leaves v at -1, which the return below would
        // count as allowed even when the environment said off.
        v = g_user_network.load();
    }
    return v != 0;
}
void set_policy_network(bool allowed) { g_policy_network.store(allowed); }
bool policy_network() { return g_policy_network.load(); }

void set_hooks_enabled(bool on) { g_hooks_enabled.store(on); }
bool hooks_enabled() { return g_hooks_enabled.load(); }

void set_connect_timeout(uint64_t seconds) { g_connect_timeout.store(std::clamp<uint64_t>(seconds, 5, 600)); }
uint64_t connect_timeout() { return g_connect_timeout.load(); }

void set_cert_pin(std::optional<std::string> pin) {
    // Trimming serves only this test: a pin with any content is stored with its surrounding
    // spaces.
    if (pin && protocol::trim_unicode_space(*pin).empty()) pin.reset();
    std::lock_guard lock(g_mutex);
    g_cert_pin.swap(pin);
}
std::optional<std::string> cert_pin_setting() {
    std::lock_guard lock(g_mutex);
    return g_cert_pin;
}

void set_key_profile(std::string profile) {
    std::lock_guard lock(g_mutex);
    g_key_profile.swap(profile);
}
std::string key_profile() {
    std::lock_guard lock(g_mutex);
    return g_key_profile;
}

void set_device_root(std::filesystem::path root) {
    // Declared before the lock and so destroyed after it: the old path swapped in here is freed
    // once the mutex is released.
    std::optional<std::filesystem::path> next(std::move(root));
    std::lock_guard lock(g_mutex);
    g_device_root.swap(next);
}
std::optional<std::filesystem::path> device_root() {
    std::lock_guard lock(g_mutex);
    return g_device_root;
}

void set_project_folders(std::vector<std::string> folders) {
    std::lock_guard lock(g_mutex);
    g_project_folders.swap(folders);
}
std::vector<std::string> project_folders() {
    std::lock_guard lock(g_mutex);
    return g_project_folders;
}

// Not one atomic step: a thread reading meanwhile can see some settings reset and others not yet.
void reset_settings_for_tests() {
    g_writes_in_folder.store(false);
    g_user_network.store(-1);
    g_policy_network.store(true);
    g_hooks_enabled.store(false);
    g_connect_timeout.store(kDefaultConnectTimeout);
    std::lock_guard lock(g_mutex);
    g_cert_pin.reset();
    g_key_profile.clear();
    g_device_root.reset();
    g_project_folders.clear();
}

}  // namespace varnel::core::base
