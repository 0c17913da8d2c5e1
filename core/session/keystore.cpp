/*
 * Finds the device's signing key, or makes and stores one on first use. load_device_key settles on
 * a single store for the call, and the filtered profile name decides the entry within it. Both
 * loaders then follow the same path: read, decode what is there, and generate only when the store
 * reports nothing. A new key is returned only after it has been stored, so a failed write ends in
 * an exception and not in an identity that would be lost at the next start.
 */
#include "core/session/keystore.hpp"

#include <fcntl.h>
#include <openssl/crypto.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <optional>

#include "core/platform/files.hpp"
#include "core/platform/known_folders.hpp"
#include "core/platform/os_error.hpp"
#include "core/platform/secret_store.hpp"
#include "core/base/runtime.hpp"
#include "core/base/settings.hpp"
#include "protocol/utf8.hpp"
#include "protocol/error.hpp"

namespace varnel::core::inline session {

namespace {


// The volatile writes keep the compiler from dropping the zeroing as dead stores; clear alone
// would leave the bytes in the buffer. Only the current size is covered, so wipe before shrinking
// the string.
void wipe(std::string& s) {
    volatile char* p = s.data();
    for (size_t i = 0; i < s.size(); ++i) p[i] = 0;
    s.clear();
}

// The whole file, or none when it does not exist.
std::optional<std::string> read_key_file(const std::filesystem::path& path) {
    constexpr const char* kRead = "read device key file";
    std::optional<std::string> text;
    try {
        text = read_regular_file(path, 1u << 20);
    } catch (const OsError& e) {
        // Only a missing file counts as no key. Other errors must throw, since load_from_file
        // answers none by writing a new key to this path.
        if (e.code() == ENOENT) return std::nullopt;
        throw e.context(kRead);
    } catch (const Error& e) {
        throw e.context(kRead);
    }
    if (!text) throw Error("the file is larger than any stored key").context(kRead);
    if (!protocol::is_valid_utf8(*text)) {
        wipe(*text);
        throw Error("the file is not valid UTF-8 text").context(kRead);
    }
    return text;
}

// A secret at rest: written 0600 and replaced atomically, so a crash never
// leaves a half-written key.
void write_key_file(const std::filesystem::path& path, std::string_view text) {
    try {
        write_file_atomically(path, text, 0600);
    } catch (const Error& e) {
        throw e.context("write device key file");
    }
}

protocol::DeviceKey load_from_file(const std::filesystem::path& path) {
    std::optional<std::string> text = read_key_file(path);
    // Text that is not blank never reaches the generation below, so an undecodable key stays on
    // disk.
    if (text && !protocol::trim_unicode_space(*text).empty()) {
        auto key = protocol::decode_device_seed(*text);
        wipe(*text);
        return key;
    }
    protocol::DeviceKey key = protocol::generate_signing_key();
    std::string stored = protocol::seed_base64(key);
    try {
        write_key_file(path, stored);
    } catch (...) {
        wipe(stored);
        throw;
    }
    wipe(stored);
    return key;
}

// The application's local folder, created private (0700) when missing.
void ensure_private_dir(const std::filesystem::path& dir) {
    std::error_code ec;
    std::filesystem::create_directories(dir.parent_path(), ec);
    // The mkdir result decides: a parent that could not be made shows up here as its failure. An
    // existing folder is accepted with the mode it has.
    if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) throw os_error().context("write device key file");
}

// Lookup and store both use the entry built here, so that they name the same credential.
platform::SecretEntry keychain_entry(const std::string& entry_name) {
    platform::SecretEntry e;
    e.schema = std::string(kApplicationIdentifier) + ".Credential";
    e.target = keychain_target_name(entry_name);
    e.user = entry_name;
    e.service = std::string(kApplicationIdentifier);
    e.label = "Quarn Cloud device key (" + e.target + ")";
    return e;
}

protocol::DeviceKey load_from_keychain(const std::string& entry_name) {
    platform::SecretEntry entry = keychain_entry(entry_name);
    std::optional<std::string> secret;
    try {
        secret = platform::secret_lookup(entry);
    } catch (const Error& e) {
        // A failed lookup must not pass for a missing entry, or the code below would make a second
        // identity.
        throw Error(e).context("read device key from OS keychain");
    }
    if (secret) {
        auto key = protocol::decode_device_seed(*secret);
        wipe(*secret);
        return key;
    }
    protocol::DeviceKey key = protocol::generate_signing_key();
    std::string stored = protocol::seed_base64(key);
    try {
        platform::secret_store(entry, stored);
    } catch (const Error& e) {
        wipe(stored);
        throw Error(e).context("store device key in OS keychain");
    }
    wipe(stored);
    return key;
}

}  // namespace

// Unwanted characters are dropped, not replaced, and the 64 counts kept ones: "my work/1" gives
// "mywork1". With no "/" or "." left, the profile cannot lead out of the folder when it becomes
// part of a file name.
std::string filter_key_profile(std::string_view profile) {
    std::string out;
    for (char c : profile) {
        if (out.size() == 64) break;
        bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
        if (keep) out += c;
    }
    return out;
}

std::string keychain_entry_name(std::string_view profile) {
    std::string filtered = filter_key_profile(profile);
    return filtered.empty() ? "device-key" : "device-key-" + filtered;
}

std::string keychain_target_name(std::string_view entry_name) {
    return std::string(entry_name) + "." + std::string(kApplicationIdentifier);
}

std::filesystem::path local_key_file(std::string_view entry_name) {
    auto base = user_data_folder();
    if (!base) throw Error("no home folder for the device key file");
    return *base / std::string(kApplicationIdentifier) / std::string(entry_name);
}

protocol::DeviceKey load_device_key() {
    std::string profile = key_profile();
    std::string entry_name = keychain_entry_name(profile);

    if (auto file = env_text("VARNEL_KEY_FILE"); file && !file->empty()) {
        // With /k/key and the profile work the path is /k/key.device-key-work; without a profile
        // it is /k/key as given.
        std::string path = profile.empty() ? *file : *file + "." + entry_name;
        return load_from_file(path);
    }

    // A key file left by a run without a Secret Service stays in use, so the
    // device keeps one identity when the service comes and goes.
    std::filesystem::path fallback = local_key_file(entry_name);
    std::error_code ec;
    // symlink_status does not follow links, so a link counts as a key file in use even when its
    // target is gone.
    bool have_fallback = std::filesystem::exists(std::filesystem::symlink_status(fallback, ec));
    if (!have_fallback && platform::secret_service_available()) return load_from_keychain(entry_name);
    if (!have_fallback) ensure_private_dir(fallback.parent_path());
    return load_from_file(fallback);
}

boost::asio::awaitable<protocol::DeviceKey> load_device_key_async() {
    // DeviceKey has no empty state, which the pool's hand-over needs: wrap it.
    auto key = co_await run_blocking([] {
        // The pool's threads outlive OpenSSL's own clean-up at exit: release
        // this thread's OpenSSL state now rather than leave it behind.
        struct ReleaseOpenSsl {
            // Runs on the pool thread once the key work is done, also when that throws.
            ~ReleaseOpenSsl() { OPENSSL_thread_stop(); }
        } release;
        return std::optional<protocol::DeviceKey>(load_device_key());
    });
    co_return std::move(*key);
}

}  // namespace varnel::core::session
