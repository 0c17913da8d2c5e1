// The device key store: entry names, the key file of VARNEL_KEY_FILE, and the
// private key file used where no Secret Service answers.
#include "core/session/keystore.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <boost/asio/io_context.hpp>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "core/base/settings.hpp"
#include "protocol/base64.hpp"
#include "protocol/error.hpp"
#include "testing/test_peer.hpp"
#include "testing/test_util.hpp"
#include "testing/test_io.hpp"

using namespace varnel;
using namespace varnel::core;
namespace fs = std::filesystem;
using varnel::test::file_bytes;
using varnel::test::put_file;

namespace {

// Gives the whole chain of messages, outermost first. The fixed text for "nothing thrown" makes a
// missing error show up as a readable mismatch.
std::string error_chain(const std::function<void()>& f) {
    try {
        f();
    } catch (const Error& e) {
        return e.full();
    }
    return "(no error)";
}

// A seed text whose key is known: 32 bytes 0..31.
const std::string kSeedText = [] {
    std::string seed;
    for (int i = 0; i < 32; ++i) seed += static_cast<char>(i);
    return protocol::base64_encode(seed);
}();

// Points the key file, the bus address and the data folder into a fresh temporary folder, so no
// real key is touched. The profile and the environment belong to the whole process, so the profile
// and key file are cleared both before and after each test.
struct KeyStore : ::testing::Test {
    varnel::test::TempDir temp;
    // Must stay below temp: members are initialised in the order of declaration, and this one
    // copies its path.
    fs::path dir = temp.path;
    void SetUp() override {
        set_key_profile("");
        unsetenv("VARNEL_KEY_FILE");
        // No Secret Service on this bus: the local key file is used.
        setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + (dir / "no-bus").string()).c_str(), 1);
        setenv("XDG_DATA_HOME", (dir / "data").c_str(), 1);
    }
    void TearDown() override {
        set_key_profile("");
        unsetenv("VARNEL_KEY_FILE");
    }
};

TEST(KeyProfile, EntryNames) {
    // Only ASCII letters, digits and "-" of a profile are kept, and at most 64 of them, so "a
    // b/c!1 2" becomes "abc12". If nothing is left, as with "____", the name is that of the plain
    // entry.
    struct Case {
        std::string profile, entry;
    } cases[] = {
        {"", "device-key"},
        {"p1234567890123", "device-key-p1234567890123"},
        {"a b/c!1 2", "device-key-abc12"},
        {"____", "device-key"},
        {"x-Y-9", "device-key-x-Y-9"},
        {std::string(100, 'q'), "device-key-" + std::string(64, 'q')},
        {"\xc3\xa9t\xc3\xa9", "device-key-t"},
    };
    for (auto& c : cases) EXPECT_EQ(keychain_entry_name(c.profile), c.entry) << c.profile;
    EXPECT_EQ(keychain_target_name("device-key-p1"), "device-key-p1.com.varnel.quarn");
}

TEST_F(KeyStore, KeyFileContents) {
    fs::path file = dir / "key";
    setenv("VARNEL_KEY_FILE", file.c_str(), 1);
    const std::string known_id = protocol::decode_device_seed(kSeedText).device_id();
    // An empty or blank file counts as having no key and gets a new one. Other content that does
    // not decode to 32 bytes is an error, so that a damaged key is never silently overwritten.
    struct Case {
        std::string name, content;
        std::string error;  // full chain; empty: loads
        bool replaced;      // a new key was written
    } cases[] = {
        {"exact", kSeedText, "", false},
        {"crlf", kSeedText + "\r\n", "", false},
        {"empty", "", "", true},
        {"blank", " \n\t ", "", true},
        {"no padding", kSeedText.substr(0, 43), "decode stored device seed: ", false},
        {"16 bytes", protocol::base64_encode(std::string(16, 'x')), "stored device seed is not 32 bytes", false},
        {"byte-order mark", "\xef\xbb\xbf" + kSeedText, "decode stored device seed: ", false},
        {"not UTF-8", "\xff" + kSeedText, "read device key file: the file is not valid UTF-8 text", false},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        put_file(file, c.content);
        if (!c.error.empty()) {
            // rfind with position 0 yields 0 only if the chain starts with the expected text; the
            // decoder's own words after it are left open.
            EXPECT_EQ(error_chain([] { load_device_key(); }).rfind(c.error, 0), 0u)
                << error_chain([] { load_device_key(); });
            EXPECT_EQ(file_bytes(file), c.content);  // never replaced
            continue;
        }
        auto key = load_device_key();
        if (c.replaced) {
            std::string stored = file_bytes(file);
            // 32 bytes make 44 base64 characters including the padding, so the file ends without a
            // newline.
            EXPECT_EQ(stored.size(), 44u);
            EXPECT_EQ(stored, protocol::seed_base64(key));
            struct stat st{};
            ASSERT_EQ(stat(file.c_str(), &st), 0);
            // The file existed before the load, yet it must end up readable and writable by its
            // owner only.
            EXPECT_EQ(st.st_mode & 0777, 0600u);
        } else {
            EXPECT_EQ(key.device_id(), known_id);
        }
    }
}

TEST_F(KeyStore, KeyFileCreationProfilesAndFailures) {
    fs::path file = dir / "k";
    setenv("VARNEL_KEY_FILE", file.c_str(), 1);
    // Two loads with nothing stored: the first creates, the second finds it.
    auto first = load_device_key();
    EXPECT_EQ(load_device_key().device_id(), first.device_id());
    std::vector<std::string> names;
    for (auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename());
    // Nothing else in the folder also means that the local data folder was not used.
    EXPECT_EQ(names, std::vector<std::string>{"k"});  // no temporary file left behind

    // A profile names its own file beside the plain one.
    set_key_profile("p 1!");
    auto profiled = load_device_key();
    EXPECT_NE(profiled.device_id(), first.device_id());
    // The characters kept from "p 1!" form the entry name, which is added to the configured file
    // name after a dot.
    EXPECT_EQ(file_bytes(dir / "k.device-key-p1"), protocol::seed_base64(profiled));
    EXPECT_EQ(file_bytes(file), protocol::seed_base64(first));
    // Back to the plain profile, so the failures below concern exactly the paths that are set.
    set_key_profile("");

    setenv("VARNEL_KEY_FILE", (dir / "missing" / "k").c_str(), 1);
    EXPECT_EQ(error_chain([] { load_device_key(); }), "write device key file: No such file or directory");
    EXPECT_FALSE(fs::exists(dir / "missing"));  // the folder is not created

    fs::create_directory(dir / "isdir");
    setenv("VARNEL_KEY_FILE", (dir / "isdir").c_str(), 1);
    // A path that exists but cannot be read is an error and is not taken for a missing key.
    EXPECT_EQ(error_chain([] { load_device_key(); }).rfind("read device key file: ", 0), 0u);
    EXPECT_TRUE(fs::is_directory(dir / "isdir"));
}

// VARNEL_KEY_FILE empty means the credential store; with no Secret Service
// answering, the key lives in a private file of the application's local folder.
TEST_F(KeyStore, WithoutSecretServiceAPrivateLocalFile) {
    setenv("VARNEL_KEY_FILE", "", 1);
    varnel::test::TestIo ioc;
    // Returns the key as base64 text, which is decoded again below for comparison.
    auto id_text = []() -> boost::asio::awaitable<std::string> {
        auto k = co_await load_device_key_async();
        co_return protocol::seed_base64(k);
    };
    std::string stored = varnel::test::run_until_done<std::string>(ioc, id_text());
    auto key = protocol::decode_device_seed(stored);
    fs::path folder = dir / "data" / "com.varnel.quarn";
    EXPECT_EQ(local_key_file("device-key"), folder / "device-key");
    EXPECT_EQ(file_bytes(folder / "device-key"), protocol::seed_base64(key));
    struct stat st{};
    ASSERT_EQ(stat(folder.c_str(), &st), 0);
    // Other users get no access to the folder, and below the same is checked for the file.
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    ASSERT_EQ(stat((folder / "device-key").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // The blocking load must find the key that the asynchronous one stored, instead of creating a
    // second one.
    EXPECT_EQ(load_device_key().device_id(), key.device_id());
}

}  // namespace
