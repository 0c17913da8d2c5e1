#pragma once
// The desktop's credential store: the Secret Service over D-Bus, through libsecret.
//
// Threads: any thread; each call is a blocking D-Bus exchange (from the
// runtime, go through run_blocking) and keeps nothing between calls.
#include <optional>
#include <string>
#include <string_view>

namespace varnel::core::inline platform {

// One generic credential. It is found again by its schema and target alone;
// the user and service travel with it as attributes.
struct SecretEntry {
    std::string schema;   // the credential's type
    std::string target;   // e.g. "device-key.com.varnel.quarn"
    std::string user;     // e.g. "device-key"
    std::string service;  // the application identifier
    std::string label;    // shown by keyring tools; never read back
};

// Whether a Secret Service answers on the session bus (a session can be opened with it).
bool secret_service_available();

// The entry's secret, or none when the store holds no such entry. Throws
// varnel::Error with the store's reason for any other failure.
std::optional<std::string> secret_lookup(const SecretEntry& entry);

// Creates or replaces the entry's secret in the default collection. Throws
// varnel::Error with the store's reason.
void secret_store(const SecretEntry& entry, std::string_view secret);

}  // namespace varnel::core::platform
