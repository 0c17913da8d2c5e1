#pragma once
// Release notices signed as the release tooling signs them: the openssl CLI
// over the exact manifest bytes, with the tests' own key (the test tree's
// build trusts its public half).
#include <gtest/gtest.h>

#include <string>

#include "testing/tool_test_util.hpp"
#include "testing/test_util.hpp"

namespace varnel::test {

inline std::string release_key_dir() { return std::string(VARNEL_SOURCE_DIR) + "/core/session/tests/release-key"; }

// The base64 Ed25519 signature of `manifest`'s bytes.
inline std::string sign_release(const std::string& manifest) {
    TempDir tmp;
    touch(tmp / "m", manifest);
    int status = 0;
    std::string sig = varnel::test::command_output("openssl pkeyutl -sign -rawin -inkey '" + release_key_dir() +
                                                          "/private.pem' -in '" + (tmp / "m").string() +
                                                          "' | base64 -w0",
                                                      &status);
    EXPECT_EQ(status, 0);
    return sig;
}

}  // namespace varnel::test
