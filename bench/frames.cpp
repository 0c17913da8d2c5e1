// Frame encoding and decoding of a 1 MiB JSON tool answer and of 1 KiB
// messages, zlib against libdeflate at level 1, and the codec as shipped.
#include <benchmark/benchmark.h>

#include <map>
#include <string>

#include "protocol/frame.hpp"

using namespace varnel::protocol;

namespace {

// A device answer of about `size` bytes: an fs_read result of source lines.
std::string tool_answer(size_t size) {
    // The escapes below are doubled in the C++ source, so the body holds a backslash and a letter,
    // as JSON text does, and no raw tab or newline.
    std::string text;
    uint32_t x = 12345;
    for (int line = 1; text.size() < size; ++line) {
        // Unsigned arithmetic wraps modulo 2^32, so this generator is well defined. With its fixed
        // start value it gives the same lines on each run, which keeps compression ratios
        // comparable between runs.
        x = x * 1103515245u + 12345u;
        text += std::to_string(line) + "\\t    let value_" + std::to_string(x % 997) + " = compute(&input[" +
                std::to_string(x % 131) + "..], Options { depth: " + std::to_string(x % 7) +
                ", strict: true });\\n";
    }
    std::string body = R"({"id":42,"result":{"encoding":"utf-8","lines":4096,"text":")" + text + R"("}})";
    // The text alone has at least `size` bytes by now, so this resize only cuts. It drops the
    // closing literal and the end of the text, and the two characters added below bring the length
    // to exactly `size`: 4096 is cut to 4094 and ends at 4096.
    body.resize(size - 2);
    return body + "\"}";
}

// Needs a size of at least 2: `size - 2` is unsigned and would wrap to a huge number below that.
std::string message(size_t size) {
    std::string body = R"({"t":"chat_event","session":"6f1c2a","kind":"text","text":")";
    while (body.size() < size - 2) body += "the agent reads the file and edits two lines; ";
    // The phrase is 46 bytes, so the loop can overshoot by up to 45. Cutting back makes the result
    // exactly `size` bytes long.
    body.resize(size - 2);
    return body + "\"}";
}

// 1 KiB: a chat message; larger sizes: a tool answer.
const std::string& body_of(int64_t size) {
    // A body is built once per size and then reused, as the library may call a benchmark function
    // several times while it settles the iteration count. Inserting into a std::map does not move
    // its other elements, so references handed out earlier stay valid.
    static std::map<int64_t, std::string> bodies;
    auto it = bodies.find(size);
    if (it == bodies.end())
        it = bodies.emplace(size, size == 1024 ? message(1024) : tool_answer(static_cast<size_t>(size))).first;
    return it->second;
}

using Compress = bool (*)(std::string_view, std::vector<uint8_t>&, size_t, size_t);
using Inflate = std::optional<std::string> (*)(std::string_view, size_t);

// Shared by both back ends, so that they differ only in the function passed in. The body is
// fetched before the loop, which keeps its construction out of the timing.
void encode(benchmark::State& state, Compress compress) {
    const std::string& body = body_of(state.range(0));
    std::vector<uint8_t> out;
    size_t compressed = 0;
    for (auto _ : state) {
        // A fresh vector for each iteration puts the cost of allocating the output into the
        // measured time.
        std::vector<uint8_t> frame;
        bool ok = compress(body, frame, 1, body.size() - 17);
        benchmark::DoNotOptimize(frame.data());
        // One byte is taken off because compress was called with 1 as its third argument, where
        // decode() passes 0 and uses the whole stream. When compress returns false the body counts
        // at full size, which gives a ratio of 1.0.
        compressed = ok ? frame.size() - 1 : body.size();
    }
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(body.size()));
    // Smaller is better: a 1024-byte body in a 257-byte frame gives 256 / 1024 = 0.25.
    state.counters["ratio"] = static_cast<double>(compressed) / static_cast<double>(body.size());
}

void decode(benchmark::State& state, Compress compress, Inflate inflate) {
    const std::string& body = body_of(state.range(0));
    std::vector<uint8_t> stream;
    // Compressed once, outside the loop. Both decode benchmarks pass zlib's compressor here, so
    // the two inflaters work on the same kind of stream and only the inflating differs.
    compress(body, stream, 0, body.size());
    // A view into `stream`, which must stay unchanged for as long as the loop runs.
    std::string_view in(reinterpret_cast<const char*>(stream.data()), stream.size());
    for (auto _ : state) {
        auto out = inflate(in, kInflateLimit);
        // Only the length is compared with the original, not the content, which keeps the check
        // cheap inside the timed loop.
        if (!out || out->size() != body.size()) state.SkipWithError("inflate failed");
        benchmark::DoNotOptimize(out);
    }
    // Counts uncompressed bytes, as encode() does, so the rates of both directions can be set side
    // by side.
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(body.size()));
}

void BM_EncodeZlib(benchmark::State& s) { encode(s, deflate_impl::zlib_compress); }
void BM_EncodeLibdeflate(benchmark::State& s) { encode(s, deflate_impl::libdeflate_compress); }
void BM_DecodeZlib(benchmark::State& s) { decode(s, deflate_impl::zlib_compress, deflate_impl::zlib_inflate); }
void BM_DecodeLibdeflate(benchmark::State& s) {
    decode(s, deflate_impl::zlib_compress, deflate_impl::libdeflate_inflate);
}

void BM_EncodeFrame(benchmark::State& state) {
    const std::string& body = body_of(state.range(0));
    for (auto _ : state) benchmark::DoNotOptimize(encode_frame(1, body, true));
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(body.size()));
}

void BM_DecodeFrame(benchmark::State& state) {
    const std::string& body = body_of(state.range(0));
    auto f = encode_frame(1, body, true);
    // decode_frame is given text, so the encoded bytes are copied into a string once, before
    // timing starts.
    std::string frame(f.begin(), f.end());
    for (auto _ : state) benchmark::DoNotOptimize(decode_frame(frame));
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(body.size()));
}

// A small frame that would inflate past 64 MiB: how long its refusal takes.
void refuse_oversized(benchmark::State& state, Inflate inflate) {
    // One byte over the limit is the smallest body that has to be refused. A run of equal bytes
    // compresses to a small fraction of its length, so a short stream reaches the limit.
    std::string zeros(kInflateLimit + 1, '\0');
    std::vector<uint8_t> stream;
    deflate_impl::zlib_compress(zeros, stream, 0, zeros.size());
    std::string_view in(reinterpret_cast<const char*>(stream.data()), stream.size());
    // The check is the reverse of the one in decode(): here a returned value is the failure and an
    // empty optional is the expected answer.
    for (auto _ : state)
        if (inflate(in, kInflateLimit)) state.SkipWithError("accepted an oversized body");
    state.counters["stream_bytes"] = static_cast<double>(stream.size());
}
void BM_RefuseOversizedZlib(benchmark::State& s) { refuse_oversized(s, deflate_impl::zlib_inflate); }
void BM_RefuseOversizedLibdeflate(benchmark::State& s) { refuse_oversized(s, deflate_impl::libdeflate_inflate); }

}  // namespace

// Registered without an Arg, because the input size follows from kInflateLimit and not from
// state.range(0).
BENCHMARK(BM_RefuseOversizedZlib)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RefuseOversizedLibdeflate)->Unit(benchmark::kMillisecond);

// 1 KiB and 1 MiB are the cases that matter; the sizes between show where the
// back ends cross over.
#define SIZES ->Arg(1024)->Arg(4096)->Arg(16384)->Arg(65536)->Arg(1 << 20)
BENCHMARK(BM_EncodeZlib) SIZES;
BENCHMARK(BM_EncodeLibdeflate) SIZES;
BENCHMARK(BM_DecodeZlib) SIZES;
BENCHMARK(BM_DecodeLibdeflate) SIZES;
// The whole codec runs at the two ends only: 1024 bytes come from message(), and 1 << 20 =
// 1,048,576 bytes from tool_answer().
BENCHMARK(BM_EncodeFrame)->Arg(1024)->Arg(1 << 20);
BENCHMARK(BM_DecodeFrame)->Arg(1024)->Arg(1 << 20);

BENCHMARK_MAIN();
