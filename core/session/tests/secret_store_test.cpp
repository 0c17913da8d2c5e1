// The device key in the Secret Service: each test runs again inside a private
// D-Bus session with an unlocked gnome-keyring, and the entry is checked from
// outside with secret-tool.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "core/base/settings.hpp"
#include "core/session/keystore.hpp"
#include "protocol/base64.hpp"
#include "protocol/error.hpp"
#include "testing/test_util.hpp"

using namespace varnel;
using namespace varnel::core;
namespace fs = std::filesystem;
using varnel::test::command_output;

namespace {

// Only the command line built in rerun_in_keyring_session sets this variable, and its presence
// alone marks the inner run.
bool in_keyring_session() { return std::getenv("VARNEL_IN_KEYRING_SESSION") != nullptr; }

bool have(const char* tool) {
    return std::system(("command -v " + std::string(tool) + " >/dev/null 2>&1").c_str()) == 0;
}

// Runs the current test in a fresh session; false when this is already the inner run.
bool rerun_in_keyring_session() {
    // The inner run goes on to the test body; without this check each run would start another
    // session without end.
    if (in_keyring_session()) return false;
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    varnel::test::TempDir temp;
    std::string dir = temp.path.string();
    // Resolved here because inside the script /proc/self would name another process, not this test
    // binary.
    std::string self = fs::read_symlink("/proc/self/exe");
    std::string filter = std::string(info->test_suite_name()) + "." + info->name();
    // The exports and directories must come before the daemon starts, so that the keyring lives
    // under the temporary directory. Exit code 3 means the daemon did not start; after that, exec
    // makes the test's own exit status the script's. The script is passed in single quotes, which
    // leaves $HOME and the others for the inner bash to expand, so neither the script nor the
    // paths in it may contain a single quote.
    std::string script = "export HOME=" + dir + "/home XDG_DATA_HOME=" + dir + "/data XDG_RUNTIME_DIR=" + dir +
                         "/run; mkdir -p $HOME $XDG_DATA_HOME $XDG_RUNTIME_DIR; chmod 700 $XDG_RUNTIME_DIR; "
                         "unset VARNEL_KEY_FILE; "
                         "printf pw | gnome-keyring-daemon --unlock --components=secrets >/dev/null 2>&1 || exit 3; "
                         "VARNEL_IN_KEYRING_SESSION=1 exec " + self + " --gtest_filter=" + filter;
    int rc = std::system(("dbus-run-session -- bash -c '" + script + "'").c_str());
    EXPECT_EQ(rc, 0) << "the test failed inside the keyring session (its output is above)";
    // True even after a failure: the outer test has already recorded it, and its body must not run
    // outside the private session.
    return true;
}

// Stores a secret from outside, with the credential type our entries carry.
void store_outside(const std::string& target, const std::string& secret) {
    // printf '%s' adds no newline, so the stored secret is exactly the given text. A single quote
    // in the secret would end the shell quoting.
    std::string cmd = "printf '%s' '" + secret + "' | secret-tool store --label=test xdg:schema com.varnel.quarn.Credential target " + target;
    ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
}

// Each call loads the key again and gives the full text of the Error thrown, or "(no error)" when
// the load succeeds.
std::string error_chain() {
    try {
        load_device_key();
    } catch (const Error& e) {
        return e.full();
    }
    return "(no error)";
}

struct SecretService : ::testing::Test {
    void SetUp() override {
        if (!have("dbus-run-session") || !have("gnome-keyring-daemon") || !have("secret-tool"))
            GTEST_SKIP() << "dbus-run-session, gnome-keyring-daemon or secret-tool is not installed";
    }
};

TEST_F(SecretService, CreatesTheEntryOnceAndFindsItAgain) {
    if (rerun_in_keyring_session()) return;
    set_key_profile("p1234567890123");
    auto key = load_device_key();
    std::string target = "device-key-p1234567890123.com.varnel.quarn";
    EXPECT_EQ(command_output("secret-tool lookup target " + target), protocol::seed_base64(key));
    std::string attrs = command_output("secret-tool search --all target " + target + " 2>&1");
    EXPECT_NE(attrs.find("attribute.user = device-key-p1234567890123"), std::string::npos) << attrs;
    EXPECT_NE(attrs.find("attribute.service = com.varnel.quarn"), std::string::npos) << attrs;
    // A second load must find the stored entry; a newly made key would have another id.
    EXPECT_EQ(load_device_key().device_id(), key.device_id());
    // The profile-less entry is a different one.
    set_key_profile("");
    EXPECT_NE(load_device_key().device_id(), key.device_id());
    EXPECT_FALSE(fs::exists(local_key_file("device-key")));  // no file beside the Secret Service
}

TEST_F(SecretService, StoredTextsAreReadAndNeverReplaced) {
    if (rerun_in_keyring_session()) return;
    std::string seed;
    // Bytes 0 to 31 make a 32-byte seed, the length a device seed must have.
    for (int i = 0; i < 32; ++i) seed += static_cast<char>(i);
    std::string text = protocol::base64_encode(seed);
    std::string target = "device-key.com.varnel.quarn";

    store_outside(target, text);
    EXPECT_EQ(load_device_key().seed(), protocol::decode_device_seed(text).seed());

    store_outside(target, "not base64!");
    EXPECT_EQ(error_chain().rfind("decode stored device seed: ", 0), 0u) << error_chain();
    // The failed load must leave the unreadable text in place, not write a new key over it.
    EXPECT_EQ(command_output("secret-tool lookup target " + target), "not base64!");

    store_outside(target, "");
    EXPECT_EQ(error_chain(), "stored device seed is not 32 bytes");
}

}  // namespace
