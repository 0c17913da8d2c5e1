#pragma once
// The device key store: the key file named by VARNEL_KEY_FILE, else the
// Secret Service, else a key file in the application's local folder. The
// stored text is the padded standard base64 of the 32-byte seed.
//
// Threads: any thread; nothing here is cached, each call asks the environment,
// the key file or the Secret Service afresh. The loads and stores are blocking
// (key files and D-Bus): from the runtime, use the _async forms or
// run_blocking.
#include <boost/asio/awaitable.hpp>
#include <filesystem>
#include <string>
#include <string_view>

#include "protocol/identity.hpp"

namespace varnel::core::inline session {

// The reverse-domain identifier the desktop application bears: the key's
// service name, and the name of the application's folders.
inline constexpr std::string_view kApplicationIdentifier = "com.varnel.quarn";

// Only ASCII letters, digits and "-", at most 64 of them.
std::string filter_key_profile(std::string_view profile);

// "device-key", or "device-key-" and the filtered profile.
std::string keychain_entry_name(std::string_view profile);

// "<entry name>.<application identifier>": how the credential is found.
std::string keychain_target_name(std::string_view entry_name);

// The key file used when no Secret Service answers:
// $XDG_DATA_HOME/<identifier>/<entry name> (or ~/.local/share/...).
std::filesystem::path local_key_file(std::string_view entry_name);

// Loads the device key, creating and storing a new one only where the store
// has none (a missing entry, or a missing or blank key file). A stored text
// that does not decode, or a file that cannot be read, is never replaced.
// Blocking: sessions use load_device_key_async.
protocol::DeviceKey load_device_key();

// load_device_key on the blocking pool.
boost::asio::awaitable<protocol::DeviceKey> load_device_key_async();

}  // namespace varnel::core::session
