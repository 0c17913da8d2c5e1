/*
 * Pins the base64 and base64url codecs: known vectors, random round trips, and strict refusal of
 * input that is not in the one accepted form.
 */
#include "protocol/base64.hpp"

#include <gtest/gtest.h>

#include <random>

using namespace varnel::protocol;

TEST(Base64, Rfc4648Vectors) {
    const std::pair<std::string, std::string> v[] = {{"", ""},         {"f", "Zg=="},         {"fo", "Zm8="},
                                                     {"foo", "Zm9v"}, {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="},
                                                     {"foobar", "Zm9vYmFy"}};
    for (const auto& [plain, text] : v) {
        EXPECT_EQ(base64_encode(plain), text);
        EXPECT_EQ(base64_decode(text), plain);
        // The url form is the same text without padding. When there is no padding, find gives npos
        // and substr keeps the whole text.
        std::string url = text.substr(0, text.find('='));
        EXPECT_EQ(base64url_encode(plain), url);
        EXPECT_EQ(base64url_decode(url), plain);
    }
    const std::string all = "\xfb\xff\xbf";  // every bit set where +/ or -_ appear
    // The 24 bits split into the six-bit values 62, 63, 62, 63, the two places where the alphabets
    // differ.
    EXPECT_EQ(base64_encode(all), "+/+/");
    EXPECT_EQ(base64url_encode(all), "-_-_");
}

TEST(Base64, RoundTripsRandomBytes) {
    // The fixed seed makes a failure repeatable.
    std::mt19937 g(5);
    // Lengths 0 to 199 cover all three remainders modulo 3, and so each padding case.
    for (size_t n = 0; n < 200; ++n) {
        std::string b(n, '\0');
        for (auto& c : b) c = static_cast<char>(g());
        EXPECT_EQ(base64_decode(base64_encode(b)), b);
        EXPECT_EQ(base64url_decode(base64url_encode(b)), b);
    }
}

TEST(Base64, StrictRefusals) {
    const char* standard[] = {
        "Zg",        // padding missing
        "Zg=",       // padding short
        "Zg===",     // padding extra
        "Zm8=Zm8=",  // padding inside
        "====",      // a whole group of padding
        "Zh==",      // unused bits set
        "Zm9=",      // unused bits set
        "Zm9v\n",    // white space
        " Zm9v",
        "Zm 9v",
        "-_-_",      // url-safe characters
        "Zm9vY",     // length
        "Z===",
    };
    for (const char* t : standard) {
        std::string reason;
        EXPECT_FALSE(base64_decode(t, &reason)) << t;
        EXPECT_FALSE(reason.empty()) << t;
    }
    const char* url[] = {"Zg==", "Zg=", "+/+/", "Zh", "Zm9", "Zm9vY", "Zm9v\n", "Zm 9"};
    for (const char* t : url) EXPECT_FALSE(base64url_decode(t)) << t;
    std::string reason;
    base64_decode("Zm9v Zg=", &reason);
    // The space is byte 32 and follows the four characters Zm9v, hence offset 4.
    EXPECT_EQ(reason, "invalid symbol 32, offset 4");
}
