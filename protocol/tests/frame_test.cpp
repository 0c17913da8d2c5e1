/*
 * Checks how a message body is turned into a frame and back: one header byte, whose low seven bits
 * hold the plane and whose top bit marks a deflated body, followed by the body or its raw deflate
 * stream. The tests drive encode_frame and decode_frame at the size, saving and inflate limits,
 * then call the zlib and libdeflate back ends directly, crossing their streams and repeating calls
 * after failures. The FramePeer tests run Python scripts, so both directions are also checked
 * against a separate implementation.
 */
#include "protocol/frame.hpp"

#include <gtest/gtest.h>

#include <random>

#include "testing/peer.hpp"

using namespace varnel::protocol;
using varnel::test::run_python;

namespace {

// The standard fixes the output of mt19937, so a seed gives the same bytes on each run and
// platform. Only the low eight bits of each draw are kept, which leaves noise that deflate cannot
// shrink.
std::string random_bytes(size_t n, uint32_t seed) {
    std::mt19937 g(seed);
    std::string s(n, '\0');
    for (auto& c : s) c = static_cast<char>(g());
    return s;
}

std::string as_text(const std::vector<uint8_t>& v) { return std::string(v.begin(), v.end()); }

// Whole items are appended until the text reaches n bytes, then it is cut to exactly n. The result
// usually stops in the middle of an item and is not valid JSON; callers rely only on its length
// and on how well it compresses.
std::string json_like(size_t n) {
    std::string s = "{\"items\":[";
    for (int i = 0; s.size() < n; ++i)
        s += "{\"path\":\"src/module_" + std::to_string(i) + ".rs\",\"size\":" + std::to_string(i * 37 % 9973) + "},";
    s.resize(n);
    return s;
}

// Raw deflate of `body` with the given back end, no limit.
size_t compressed_size(std::string_view body) {
    std::vector<uint8_t> out;
    EXPECT_TRUE(deflate_impl::zlib_compress(body, out, 0, body.size() * 2 + 64));
    return out.size();
}

}  // namespace

TEST(Frame, EncodeChoosesPlainOrCompressed) {
    struct Case {
        const char* name;
        std::string body;
        bool zip;
        bool compressed;
    };
    // The 1023 and 1024 byte bodies compress equally well, so only their length can decide between
    // plain and compressed. The random body is long enough but saves nothing, so it must stay
    // plain.
    const Case cases[] = {
        {"switch off, large", std::string(5000, 'a'), false, false},
        {"switch off, empty", "", false, false},
        {"switch on, 1023 bytes", std::string(1023, 'a'), true, false},
        {"switch on, 1024 bytes", std::string(1024, 'a'), true, true},
        {"switch on, random bytes", random_bytes(4096, 7), true, false},
        {"switch on, json", json_like(100000), true, true},
    };
    for (const auto& c : cases) {
        // 0 and 127 are the ends of the seven-bit range; a larger plane would run into the
        // compressed flag.
        for (uint8_t plane : {0, 1, 127}) {
            auto f = encode_frame(plane, c.body, c.zip);
            ASSERT_FALSE(f.empty()) << c.name;
            if (c.compressed) {
                EXPECT_EQ(f[0], plane | 0x80) << c.name;
                // f.size() - 1 is the stream without its header, so this demands a saving of more
                // than 16 bytes: for a 2000-byte body, 1983 + 16 = 1999 passes and 1984 + 16 =
                // 2000 does not.
                EXPECT_LT(f.size() - 1 + 16, c.body.size()) << c.name;
            } else {
                EXPECT_EQ(f[0], plane) << c.name;
                EXPECT_EQ(as_text(f).substr(1), c.body) << c.name;
            }
        }
    }
}

// The saving must exceed 16 bytes: a 2000-byte body that deflates to 1983
// bytes goes compressed, one that deflates to 1984 goes plain.
TEST(Frame, SavingThresholdIsStrict) {
    std::optional<std::string> at1983, at1984;
    // Random head, repetitive tail: scanning the split finds every size nearby.
    for (uint32_t seed = 1; seed < 50 && !(at1983 && at1984); ++seed) {
        // The random head deflates to roughly its own length and the run of x to a few bytes, so
        // each step moves the compressed size by about one byte. Further seeds are tried when one
        // pass skips a wanted size.
        for (size_t random_len = 1900; random_len < 2000; ++random_len) {
            std::string body = random_bytes(random_len, seed) + std::string(2000 - random_len, 'x');
            size_t n = compressed_size(body);
            if (n == 1983 && !at1983) at1983 = body;
            if (n == 1984 && !at1984) at1984 = body;
        }
    }
    ASSERT_TRUE(at1983 && at1984) << "no body with the wanted compressed sizes";
    auto f = encode_frame(1, *at1983, true);
    EXPECT_EQ(f[0], 0x81);
    // One header byte plus the 1983-byte stream. The plain frame below is one byte plus the whole
    // 2000-byte body.
    EXPECT_EQ(f.size(), 1984u);
    f = encode_frame(1, *at1984, true);
    EXPECT_EQ(f[0], 0x01);
    EXPECT_EQ(f.size(), 2001u);
}

TEST(Frame, DecodeEdgeCases) {
    std::vector<uint8_t> good = encode_frame(5, std::string(4000, 'z'), true);
    // The cases below cut or extend this frame as a deflate stream, so they mean nothing unless it
    // really was compressed (5 | 0x80 = 0x85).
    ASSERT_EQ(good[0], 0x85);
    std::string good_text = as_text(good);
    struct Case {
        const char* name;
        std::string bytes;
        std::optional<std::pair<uint8_t, std::string>> want;
    };
    // A lone plain header is a valid frame with an empty body, but a lone compressed header is
    // not, since even an empty body needs a deflate stream. The body starting with \x00 needs its
    // explicit length, or the string would end at the NUL; "\x7f" is split from "abc" because the
    // hex escape would otherwise swallow those letters.
    const Case cases[] = {
        {"empty message", "", std::nullopt},
        {"lone 0x01", "\x01", std::pair<uint8_t, std::string>{1, ""}},
        {"lone 0x81", "\x81", std::nullopt},
        {"plain body", std::string("\x00{}", 3), std::pair<uint8_t, std::string>{0, "{}"}},
        {"plane 127 plain", "\x7f" "abc", std::pair<uint8_t, std::string>{127, "abc"}},
        {"header 0x85, good stream", good_text, std::pair<uint8_t, std::string>{5, std::string(4000, 'z')}},
        {"stream cut short", good_text.substr(0, good_text.size() / 2), std::nullopt},
        {"stream missing its last byte", good_text.substr(0, good_text.size() - 1), std::nullopt},
        {"not deflate at all", "\x81" + random_bytes(200, 3) + "\xff\xff", std::nullopt},
        {"bytes after the final block", good_text + "junk", std::nullopt},
        // zlib: "invalid literal/length code"; a whole-buffer inflater let it through
        {"invalid code in a fixed block",
         std::string("\x81\xab\x56\xb2\x33\xd4\x51\x2a\xaa\x56\x2a\x49\xad\x00\xd2\x4a\x89\xa3\x60\x34\x04\x46\x43"
                     "\x60\x3c\x04\x46\x43\x60\x34\x04\x46\x43\x60\x34\x04\x46\x43\x60\x34\x04\x46\x43\x60\xd0\x87"
                     "\x80\x52\x6d\x2d\x00", 51),
         std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(decode_frame(c.bytes), c.want) << c.name;
}

TEST(Frame, RoundTripsEveryPlane) {
    const std::string bodies[] = {"", "{}", std::string(1023, 'q'), std::string(1024, 'q'), json_like(70000),
                                  random_bytes(3000, 11)};
    for (int plane = 0; plane < 128; ++plane) {
        for (const auto& body : bodies) {
            for (bool zip : {false, true}) {
                auto f = encode_frame(static_cast<uint8_t>(plane), body, zip);
                auto d = decode_frame(as_text(f));
                ASSERT_TRUE(d) << plane;
                EXPECT_EQ(d->first, plane);
                EXPECT_EQ(d->second, body);
            }
        }
    }
}

// Both back ends refuse output past the limit while inflating.
TEST(Frame, InflateLimitOnEveryBackEnd) {
    using Inflate = std::optional<std::string> (*)(std::string_view, size_t);
    const std::pair<const char*, Inflate> backends[] = {{"zlib", deflate_impl::zlib_inflate},
                                                        {"libdeflate", deflate_impl::libdeflate_inflate}};
    std::vector<uint8_t> exact, over;
    ASSERT_TRUE(deflate_impl::zlib_compress(std::string(100000, 'a'), exact, 0, 100000));
    // The limit here bounds the compressed output, so a body of 100001 bytes still succeeds. It is
    // one byte too long only for the inflate calls below.
    ASSERT_TRUE(deflate_impl::zlib_compress(std::string(100001, 'a'), over, 0, 100000));
    for (auto [name, inflate] : backends) {
        auto a = inflate(as_text(exact), 100000);
        ASSERT_TRUE(a) << name;
        EXPECT_EQ(a->size(), 100000u) << name;
        EXPECT_FALSE(inflate(as_text(over), 100000)) << name;
        EXPECT_FALSE(inflate("", 100000)) << name;
        EXPECT_FALSE(inflate(as_text(exact).substr(0, exact.size() - 2), 100000)) << name;
    }
    // Both compressors give streams the other side reads back.
    std::string body = json_like(300000);
    std::vector<uint8_t> z, l;
    ASSERT_TRUE(deflate_impl::zlib_compress(body, z, 0, body.size()));
    ASSERT_TRUE(deflate_impl::libdeflate_compress(body, l, 0, body.size()));
    EXPECT_EQ(deflate_impl::zlib_inflate(as_text(l), body.size()), body);
    EXPECT_EQ(deflate_impl::libdeflate_inflate(as_text(z), body.size()), body);
    // libdeflate's limit is a hard output bound too.
    EXPECT_FALSE(deflate_impl::libdeflate_compress(body, l, 0, 100));
}

// The back ends reuse per-thread state: a call that stops early must not
// leave anything the next call picks up.
TEST(Frame, CallsAfterAnEarlyStopStartClean) {
    const std::string noise = random_bytes(5000, 21), text = json_like(5000);
    std::vector<uint8_t> a, b;
    // 5000 random bytes cannot be squeezed into 1000, so this call has to give up midway. The next
    // one uses the same back end and must still produce a complete stream.
    EXPECT_FALSE(deflate_impl::zlib_compress(noise, a, 1, 1000));  // stops with input left
    ASSERT_TRUE(deflate_impl::zlib_compress(text, b, 0, text.size()));
    EXPECT_EQ(deflate_impl::zlib_inflate(as_text(b), text.size()), text);

    std::string stream = as_text(b);
    EXPECT_FALSE(deflate_impl::zlib_inflate(stream + "trailing", text.size()));  // input left over
    EXPECT_FALSE(deflate_impl::zlib_inflate(stream, 100));                       // stopped at the limit
    EXPECT_FALSE(deflate_impl::zlib_inflate("\xff\xff\xff\xff", 100));         // broken
    // The same stream that was just refused with trailing bytes and with a small limit must read
    // back in full after three failures in a row.
    EXPECT_EQ(deflate_impl::zlib_inflate(stream, text.size()), text);
    // Run straight after a success, so that output or an end-of-stream state kept from that call
    // would show up as a wrong answer to empty input.
    EXPECT_FALSE(deflate_impl::zlib_inflate("", 100));
}

// Python's zlib (raw streams, wbits -15) as the independent peer.
TEST(FramePeer, PythonReadsOurFrames) {
    // Takes the input path and the output path as arguments, and writes back the plane with the
    // flag cleared, followed by the body. One comparison thus covers both header and content.
    const std::string script = R"(
import sys, zlib
data = open(sys.argv[1], 'rb').read()
h, rest = data[0], data[1:]
body = zlib.decompressobj(-15).decompress(rest) if h & 0x80 else rest
open(sys.argv[2], 'wb').write(bytes([h & 0x7f]) + body)
)";
    // The first two bodies are sent compressed and the short ping plain, so both branches of the
    // script run.
    for (const std::string& body : {json_like(200000), std::string(1024, ' '), std::string("{\"t\":\"ping\"}")}) {
        auto f = encode_frame(1, body, true);
        auto out = run_python(script, as_text(f));
        ASSERT_TRUE(out);
        EXPECT_EQ(*out, std::string("\x01", 1) + body);
    }
}

TEST(FramePeer, WeReadPythonFramesUpToTheLimit) {
    // The script writes a compressed frame of `n` bytes of JSON-ish text,
    // with header 0x81; "cut" truncates the stream.
    auto frame_from_python = [](size_t n, bool cut) {
        // n and cut are pasted in as Python literals. The unit is 62 bytes long, so for n = 5000
        // it is repeated 5000 // 62 + 1 = 81 times, giving 5022 bytes that are then sliced to
        // exactly 5000.
        std::string script = R"(
import sys, zlib
n, cut = )" + std::to_string(n) + ", " + (cut ? "True" : "False") + R"(
unit = b'{"line":"' + b'x' * 50 + b'"},'
body = (unit * (n // len(unit) + 1))[:n]
c = zlib.compressobj(6, zlib.DEFLATED, -15)
s = c.compress(body) + c.flush()
if cut: s = s[:len(s) - 8]
open(sys.argv[2], 'wb').write(b'\x81' + s)
)";
        auto out = run_python(script, "");
        // ASSERT_TRUE cannot be used in a lambda that returns a value. This check matters for the
        // refusal cases below: a failed script yields an empty frame, which decode_frame refuses
        // as well, so they would otherwise pass for the wrong reason.
        EXPECT_TRUE(out);
        return out.value_or("");
    };
    auto small = decode_frame(frame_from_python(5000, false));
    ASSERT_TRUE(small);
    EXPECT_EQ(small->first, 1);
    EXPECT_EQ(small->second.size(), 5000u);
    EXPECT_EQ(small->second.substr(0, 9), "{\"line\":\"");

    // A body of exactly kInflateLimit bytes is accepted and one byte more is refused.
    auto exact = decode_frame(frame_from_python(kInflateLimit, false));
    ASSERT_TRUE(exact);
    EXPECT_EQ(exact->second.size(), kInflateLimit);
    EXPECT_FALSE(decode_frame(frame_from_python(kInflateLimit + 1, false)));
    // 5000 bytes is far below the size that was just accepted, so only the missing end of the
    // stream can cause this refusal.
    EXPECT_FALSE(decode_frame(frame_from_python(5000, true)));
}
