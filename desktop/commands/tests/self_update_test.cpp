/*
 * Runs the self-update command against a local HTTPS server and checks what ends up on disk and
 * which programs were started. A test first keeps a signed manifest, then applies the update,
 * which downloads the file, compares its digest, starts it and then starts a restart script. Both
 * scripts leave a ".ran" file beside themselves, and these files are the evidence that they ran.
 * The kept manifest and the cache folder variable are process-wide, so the fixture resets them
 * around each test.
 */
#include <glib.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "testing/release_signing.hpp"
#include "core/session/keystore.hpp"
#include "core/session/release_notice.hpp"
#include "testing/run_async.hpp"
#include "testing/tool_test_util.hpp"
#include "core/tools/bytes.hpp"
#include "desktop/commands/tests/https_peer.hpp"
#include "desktop/commands/tests/test_app.hpp"
#include "desktop/commands/self_update.hpp"

using namespace varnel;
using namespace varnel::desktop;
using namespace std::chrono_literals;
namespace fs = std::filesystem;
using varnel::test::file_bytes;
using varnel::test::sign_release;
using varnel::test::TempDir;
using varnel::test::touch;

namespace {

// Writes its own path and then its arguments, one per line, to "<own path>.ran", so a test can see
// how it was called.
const std::string kInstaller = "#!/bin/sh\nprintf '%s\\n' \"$0\" \"$@\" > \"$0.ran\"\n";

// Keeps a signed manifest naming `url` and `sha` for this platform.
void keep_release(const std::string& url, const std::string& sha, const std::string& platform = "linux-x86_64") {
    // The values are joined in without JSON escaping, so they must hold no quotes or backslashes.
    const std::string m = R"({"version":"0.2.0","protocol":1,"artifacts":[{"platform":")" + platform +
                          R"(","url":")" + url + R"(","sha256":")" + sha + R"("}]})";
    // Goes through the real signature check, which is what keeps the manifest for the command to
    // find.
    ASSERT_TRUE(core::verify_release_notice(core::release_public_key(), m, sign_release(m)));
}

// The started programs run on their own after the command returns, so their output has to be
// polled for. A time-out gives "(nothing)", which then fails the caller's comparison with a
// readable value.
std::string wait_for(const fs::path& p, std::chrono::milliseconds limit = 10s) {
    for (auto end = std::chrono::steady_clock::now() + limit; !fs::exists(p) && std::chrono::steady_clock::now() < end;)
        std::this_thread::sleep_for(20ms);
    return fs::exists(p) ? file_bytes(p) : "(nothing)";
}

// The paths are built from tmp, so tmp has to be declared first; members are destroyed in reverse,
// so the server goes before its folder.
struct SelfUpdate : ::testing::Test {
    TempDir tmp;
    fs::path served = tmp / "served", cache = tmp / "cache", restart = tmp / "restart";
    std::optional<test::HttpsFiles> server;
    std::string sum;

    void SetUp() override {
        touch(served / "setup.sh", kInstaller);
        touch(restart, "#!/bin/sh\necho restarted > \"$0.ran\"\n");
        fs::permissions(restart, fs::perms::owner_all);
        sum = core::sha256_hex(kInstaller);
        fs::create_directories(tmp / "certs");
        // Built here and not with the fixture, because the certificate folder has to be made
        // first.
        server.emplace(served, tmp / "certs");
        ::setenv("XDG_CACHE_HOME", cache.c_str(), 1);
        // A release kept by an earlier test would break the "no verified update" expectation.
        core::clear_verified_release();
    }
    void TearDown() override {
        core::clear_verified_release();
        ::unsetenv("XDG_CACHE_HOME");
    }

    // Turns the outcome into one string: "started", or the message of the error thrown.
    std::string apply(test::TestApp& app, desktop::platform::FetchLimits limits = {10s, 10}) {
        std::string out;
        try {
            test::run_async(apply_update_with(app, UpdateOptions{limits, restart}));
            out = "started";
        } catch (const Error& e) {
            out = e.message();
        }
        // Runs the GLib callbacks that are already due, without blocking, before the caller looks
        // at the app.
        while (g_main_context_iteration(nullptr, FALSE)) {
        }
        return out;
    }
};

TEST_F(SelfUpdate, RefusesWhatCannotBeFetchedSafely) {
    test::TestApp app;
    EXPECT_EQ(apply(app), "no verified update");

    // The signature is good, but the only artifact is for another platform.
    keep_release(server->url("files/setup.sh"), sum, "windows-x86_64");
    EXPECT_EQ(apply(app), "the release has no build for linux-x86_64");
    // The second address shows that the scheme must be written in lower case.
    for (const std::string url : {"http://127.0.0.1/files/setup.sh", "HTTPS://127.0.0.1/files/setup.sh"}) {
        keep_release(url, sum);
        EXPECT_EQ(apply(app), "updates are only fetched over HTTPS") << url;
    }
    // The refusals so far come before anything is written to disk.
    EXPECT_FALSE(fs::exists(cache));

    const std::string wrong = core::sha256_hex("something else");
    struct Case {
        std::string path, sha, want;
        desktop::platform::FetchLimits limits{10s, 10};
    } cases[] = {
        {"files/setup.sh", wrong, "SHA-256 mismatch: file is " + sum + ", the signed manifest says " + wrong},
        {"status/404", sum, "The requested URL returned error: 404"},
        {"status/503", sum, "The requested URL returned error: 503"},
        // Ten redirects are followed (the file then arrives and is checked), an eleventh is not.
        {"hops/10/setup.sh", wrong, "SHA-256 mismatch: file is " + sum + ", the signed manifest says " + wrong},
        {"hops/11/setup.sh", sum, "Maximum (10) redirects followed"},
        {"to-http/setup.sh", sum, "Protocol \"http\" not supported or disabled in libcurl"},
        {"slow/3/setup.sh", sum, "", {500ms, 10}},
    };
    for (const auto& c : cases) {
        keep_release(server->url(c.path), c.sha);
        std::string got = apply(app, c.limits);
        // The message goes on with the measured time, which varies, so just its start is compared.
        if (c.want.empty()) EXPECT_TRUE(got.starts_with("Operation timed out after")) << got;
        else EXPECT_EQ(got, c.want) << c.path;
    }
    EXPECT_EQ(app.exit_code, std::nullopt);
    // Gives an installer started by mistake time to leave its ".ran" file before the search.
    std::this_thread::sleep_for(2500ms);
    for (const auto& e : fs::recursive_directory_iterator(cache))
        EXPECT_FALSE(e.path().string().ends_with(".ran")) << e.path();
}

TEST_F(SelfUpdate, StartsTheCheckedInstallerThenTheProgramAgainAndExits) {
    test::TestApp app;
    // The spaces around the digest must be ignored, and the file name comes from the end of the
    // path.
    keep_release(server->url("hops/2/setup.sh"), " " + sum + " ");
    EXPECT_EQ(apply(app), "started");
    EXPECT_EQ(app.exit_code, 0);

    const fs::path folder = cache / std::string(core::kApplicationIdentifier) / "quarn-update-0.2.0";
    const fs::path installer = folder / "setup.sh";
    EXPECT_EQ(file_bytes(installer), kInstaller);
    for (const fs::path& p : {folder.parent_path(), folder}) {
        // lstat does not follow links, so a link in place of a folder would show its own mode and
        // fail.
        struct stat st;
        ASSERT_EQ(::lstat(p.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0700u) << p;
    }
    // One line for the path and one for "--silent": the installer got exactly one argument.
    EXPECT_EQ(wait_for(installer.string() + ".ran"), installer.string() + "\n--silent\n");
    EXPECT_EQ(wait_for(restart.string() + ".ran"), "restarted\n");

    // Tried again: the old file is replaced, a link put in its place is not followed.
    fs::remove(installer);
    // With the old markers gone, the waits below can succeed only through a second run.
    fs::remove(installer.string() + ".ran");
    fs::remove(restart.string() + ".ran");
    touch(tmp / "elsewhere", "keep");
    // Writing through this link would overwrite "keep" in the file outside the cache.
    fs::create_symlink(tmp / "elsewhere", installer);
    EXPECT_EQ(apply(app), "started");
    EXPECT_EQ(file_bytes(tmp / "elsewhere"), "keep");
    EXPECT_EQ(fs::is_symlink(installer), false);
    EXPECT_EQ(wait_for(installer.string() + ".ran"), installer.string() + "\n--silent\n");
    EXPECT_EQ(wait_for(restart.string() + ".ran"), "restarted\n");
}

TEST_F(SelfUpdate, VerifyDownloadChecksATrimmedPathAgainstTheKeptNotice) {
    test::Commands commands;
    touch(tmp / "got.sh", kInstaller);
    // Encoding as JSON escapes the newline, so the command receives it as part of the path and has
    // to trim it.
    const std::string path = json::to_string(json::Value(" " + (tmp / "got.sh").string() + "\n"));
    EXPECT_EQ(commands.call("verify_download", R"({"path":)" + path + "}"), "error: no verified update notice yet");
    keep_release(server->url("files/setup.sh"), sum);
    EXPECT_EQ(commands.call("verify_download", R"({"path":)" + path + "}"),
              "\"OK \xE2\x80\x94 this file is the signed 0.2.0 build for this computer. Install it yourself.\"");
}

}  // namespace
