/*
 * Follows a release notice from version comparison and manifest parsing through signature checking
 * to the check of a downloaded file. A notice that verifies and is newer than this build is kept
 * process-wide, and verified_update_file compares a file with the manifest kept there. Tests that
 * touch the kept notice therefore clear it first and last, and their table rows depend on the rows
 * before them. Signatures are made on the spot by sign_release, to match the key the test build
 * carries.
 */
#include "core/session/release_notice.hpp"

#include <gtest/gtest.h>

#include <filesystem>

#include "testing/release_signing.hpp"
#include "core/tools/bytes.hpp"
#include "testing/tool_test_util.hpp"

using namespace varnel;
using namespace varnel::core;
namespace fs = std::filesystem;
using varnel::test::sign_release;
using varnel::test::TempDir;
using varnel::test::touch;

namespace {

// An empty string stands for success, so table rows that expect no error write "".
template <class F> std::string error_text(F f) {
    try {
        f();
        return "";
    } catch (const Error& e) {
        return e.message();
    }
}

std::string upper(std::string s) {
    // The cast to unsigned char is needed because std::toupper is undefined for negative values,
    // which a plain char can hold.
    for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

// The Linux build comes second and has the hash passed in, while the Windows build has a fixed
// one. A lookup that took the first artifact would compare the wrong hash.
std::string manifest(const std::string& version, const std::string& sha = "00") {
    return R"({"version":")" + version + R"(","protocol":3,"notes":"n","artifacts":[)"
           R"({"platform":"windows-x86_64","url":"https://x/w.exe","sha256":"11"},)"
           R"({"platform":"linux-x86_64","url":"https://x/l","sha256":")" + sha + R"("}]})";
}

TEST(ReleaseVersions, ComparePieceByPiece) {
    struct Case {
        const char* a;
        const char* b;
        bool newer;
    } cases[] = {
        {"0.1.39", "0.1.38", true},     {"v0.1.39", "0.1.38", true},      {"vv0.1.39", "0.1.38", true},
        {"0.1.38", "0.1.38", false},    {"0.1.38.0", "0.1.38", false},    {"0.1.38.1", "0.1.38", true},
        {"0.2", "0.1.38", true},        {"0.1.38-beta", "0.1.38", false}, {"1.0.0-rc1", "0.1.38", true},
        {"V1.0", "0.1.38", false},      {"0.1.+39", "0.1.38", true},      {"0..1", "0.0.1", false},
        {"0.1.99999999999999999999", "0.1.38", false},                  {"0.1.38.", "0.1.38", false},
        {"0.1.37", "0.1.38", false},    {"", "0", false},
    };
    for (const auto& c : cases) EXPECT_EQ(compare_versions(c.a, c.b), c.newer) << c.a << " vs " << c.b;
}

TEST(ReleaseManifest, ReadsTheObjectOrArrayFormAndNothingElse) {
    // The "size" key is not part of an artifact as read: it is accepted here and is gone when the
    // artifact is written out again below.
    const std::string arts = R"([{"platform":"p","url":"u","sha256":"s","size":1}])";
    struct Case {
        std::string text;
        bool ok;
    } cases[] = {
        {R"( {"version":"1","protocol":2,"artifacts":)" + arts + "}\n", true},
        {R"({"extra":[1,{"a":2}],"version":"1","protocol":2,"notes":null,"artifacts":[]})", true},
        {R"(["1",2,"notes",)" + arts + "]", true},
        {R"({"version":"1","artifacts":[]})", false},                            // no protocol
        {R"({"version":"1","protocol":2})", false},                              // no artifacts
        {R"({"version":"1","protocol":70000,"artifacts":[]})", false},           // not 16 bits
        {R"({"version":"1","version":"2","protocol":2,"artifacts":[]})", false}, // duplicate
        {R"({"version":"1","protocol":2,"artifacts":[{"platform":"p","url":"u"}]})", false},
        {R"({"version":"1","protocol":2,"artifacts":[]} x)", false},             // trailing text
        {R"(["1",2,null,[],5])", false},
    };
    for (const auto& c : cases) {
        std::string err = error_text([&] { parse_manifest(c.text); });
        // Refusals share one message whatever the cause, so the row's text is printed to tell them
        // apart.
        EXPECT_EQ(err, c.ok ? "" : "parsing release manifest") << c.text;
    }
    Manifest m = parse_manifest(R"({"version":"1","protocol":2,"artifacts":)" + arts + "}");
    // Absent notes are allowed and give no value, unlike an absent protocol or artifact list,
    // which fails the parse.
    EXPECT_EQ(m.notes, std::nullopt);
    ASSERT_EQ(m.artifacts.size(), 1u);
    EXPECT_EQ(json::to_string(artifact_to_value(m.artifacts[0])), R"({"platform":"p","sha256":"s","url":"u"})");
}

TEST(ReleaseNotice, OnlyGenuineNewerNoticesAreKept) {
    clear_verified_release();
    const std::string key(release_public_key());
    // With an empty key the rows below would stop at the missing-key error and test nothing about
    // signatures.
    ASSERT_FALSE(key.empty()) << "the test tree carries the tests' release key";
    const std::string m41 = manifest("0.1.41"), m40 = manifest("0.1.40");

    // Rows run in order and share the kept notice. 0.1.41 is kept first, then 0.1.40 replaces it,
    // because a notice is measured against the running build and not against the one kept. The
    // forged 0.1.50 and the older 0.1.2 then leave 0.1.40 in place; the older one does so without
    // an error.
    struct Case {
        const char* what;
        std::string key, text, signature, want_error;
        std::optional<std::string> kept;  // the version kept afterwards
    } cases[] = {
        {"no key", " \r\n", m41, sign_release(m41), "this build has no release key; notice ignored", std::nullopt},
        {"one line break more", key, m41 + "\n", sign_release(m41), "release signature does not verify", std::nullopt},
        {"one line break less", key, m41, sign_release(m41 + "\n"), "release signature does not verify", std::nullopt},
        {"not base64", key, m41, "AAAA", "release signature does not verify", std::nullopt},
        {"signed nonsense", key, "{}", sign_release("{}"), "parsing release manifest", std::nullopt},
        {"our own version", key, manifest("0.1.38"), sign_release(manifest("0.1.38")), "", std::nullopt},
        {"newer, spaced signature", key + "\r\n", m41, " \n" + sign_release(m41) + "\r\n", "", "0.1.41"},
        // A lower but still newer version replaces it; a forgery does not.
        {"lower but newer", key, m40, sign_release(m40), "", "0.1.40"},
        {"forged", key, manifest("0.1.50"), sign_release(m41), "release signature does not verify", "0.1.40"},
        {"older", key, manifest("0.1.2"), sign_release(manifest("0.1.2")), "", "0.1.40"},
    };
    for (const auto& c : cases) {
        // The signature covers the exact bytes of the text, so one line break more or less breaks
        // it. Blanks around the key and around the signature do no harm.
        EXPECT_EQ(error_text([&] { verify_release_notice(c.key, c.text, c.signature); }), c.want_error) << c.what;
        auto kept = verified_release();
        EXPECT_EQ(kept ? std::optional(kept->version) : std::nullopt, c.kept) << c.what;
    }
    clear_verified_release();
}

TEST(ReleaseFile, CheckedAgainstTheKeptManifest) {
    clear_verified_release();
    TempDir tmp;
    touch(tmp / "setup", "installer bytes");
    const std::string sum = "5c8c4b0a4c2bd7a9e4d7d2b1d1b5f5a0b0c3a0ec1e0b4f6f0c2b7f6e8e3d9a11";  // not the file's
    const std::string real = sha256_hex("installer bytes");

    // With no notice kept there is nothing to compare a file with, and the call fails with this
    // message.
    EXPECT_EQ(error_text([&] { verified_update_file(tmp.path.string()); }), "no verified update notice yet");

    const std::string key(release_public_key());
    struct Case {
        std::string sha, path, want;
    } cases[] = {
        {real, " " + (tmp / "setup").string() + "\n",
         "OK \xE2\x80\x94 this file is the signed 0.2.0 build for this computer. Install it yourself."},
        {" " + upper(real) + " ", (tmp / "setup").string(),
         "OK \xE2\x80\x94 this file is the signed 0.2.0 build for this computer. Install it yourself."},
        {sum, (tmp / "setup").string(),
         "SHA-256 mismatch: file is " + real + ", the signed manifest says " + sum},
        {real, (tmp / "none").string(), "reading " + (tmp / "none").string()},
    };
    // Each row signs a new 0.2.0 manifest, which replaces the one before it although the version
    // is the same. The hash may have blanks around it and be in capitals, and the path is trimmed
    // too.
    for (const auto& c : cases) {
        const std::string m = manifest("0.2.0", c.sha);
        ASSERT_TRUE(verify_release_notice(key, m, sign_release(m)));
        std::string got;
        // Success returns a sentence of its own, so result and error text are gathered in one
        // string; error_text would drop the result.
        try {
            got = verified_update_file(c.path);
        } catch (const Error& e) {
            got = e.message();
        }
        EXPECT_EQ(got, c.want) << c.sha;
    }

    // Platform names are compared with their case, so "Linux-x86_64" does not serve linux-x86_64.
    const std::string other = R"({"version":"0.3","protocol":1,"artifacts":[{"platform":"Linux-x86_64","url":"u","sha256":"x"}]})";
    ASSERT_TRUE(verify_release_notice(key, other, sign_release(other)));
    EXPECT_EQ(error_text([&] { verified_update_file((tmp / "setup").string()); }),
              "release 0.3 has no build for linux-x86_64");
    clear_verified_release();
}

}  // namespace
