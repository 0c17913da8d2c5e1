// Parse and write throughput of our JSON against simdjson and nlohmann::json
// on bodies shaped like the product's traffic.
#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>
#include <simdjson.h>

#include <random>
#include <string>

#include "bench/ratio_reporter.hpp"
#include "protocol/json.hpp"

namespace {

// A 1 MB tool answer: a few members, long strings with escapes and non-ASCII.
std::string tool_answer() {
    // The output of std::mt19937 is fixed by the C++ standard, so seed 1 gives the same sequence
    // of words on each platform.
    std::mt19937 rng(1);
    std::string line;
    std::string out = R"({"id":17,"result":{"path":"/home/u/src/main.cpp","total_lines":24000,"text":")";
    // Eleven entries, matching the `% 11` below; change both together. Entries that need escaping
    // in JSON are already escaped here, since they are pasted straight into a string value.
    const char* words[] = {"int ", "return ", "x = y;", "\\n", "\\t", "é", "“quoted”", "\\\"s\\\"", "for (auto& e : v) ", "{}", "0x7f "};
    while (out.size() < 1'000'000) out += words[rng() % 11];
    // Closes the text string, adds the last members and closes both objects. The body therefore
    // ends slightly above 1,000,000 bytes.
    out += R"(","encoding":"utf-8","truncated":false}})";
    return out;
}

// A 64 KiB message of many small objects.
std::string small_objects() {
    std::string out = R"({"t":"chat_sessions","sessions":[)";
    // The size is tested before each object, so the last one may carry the body past 65,536 bytes.
    for (int i = 0; out.size() < 64 * 1024; ++i) {
        if (i) out += ',';
        out += R"({"id":"s-)" + std::to_string(i) + R"(","title":"Fix the build )" + std::to_string(i) +
               R"(","created":1734400000,"updated":)" + std::to_string(1734400000 + i) +
               R"(,"archived":false,"turns":)" + std::to_string(i % 40) + R"(,"cost_usd":0.0123})";
    }
    out += "]}";
    return out;
}

// An array heavy in numbers: integers, negatives and floats.
std::string numbers() {
    std::mt19937_64 rng(2);
    std::string out = "[";
    for (int i = 0; i < 60000; ++i) {
        if (i) out += ',';
        // Takes turns, giving 20,000 of each kind. The shift by 20 leaves at most 44 bits, the
        // shift by 40 at most 24, so the negated values stay above -16,777,216 and the cast to
        // int64_t cannot overflow.
        switch (i % 3) {
            case 0: out += std::to_string(rng() >> 20); break;
            case 1: out += std::to_string(-static_cast<int64_t>(rng() >> 40)); break;
            default: out += varnel::json::float_text(std::uniform_real_distribution<double>(-1e6, 1e6)(rng)); break;
        }
    }
    out += "]";
    return out;
}

// `which` is an unchecked index from 0 to 2, in the same order as kNames.
const std::string& body(int which) {
    // The first call builds all three bodies, whichever one is asked for. The benchmarks call
    // body() ahead of their loops, so this is not timed.
    static const std::string bodies[] = {tool_answer(), small_objects(), numbers()};
    return bodies[which];
}

void parse_ours(benchmark::State& st, int which) {
    const auto& b = body(which);
    // The parsed value is a temporary, so destroying the tree is part of the measured time, as it
    // is for nlohmann.
    for (auto _ : st) benchmark::DoNotOptimize(varnel::json::parse(b));
    st.SetBytesProcessed(st.iterations() * b.size());
}
void parse_nlohmann(benchmark::State& st, int which) {
    const auto& b = body(which);
    for (auto _ : st) benchmark::DoNotOptimize(nlohmann::json::parse(b));
    st.SetBytesProcessed(st.iterations() * b.size());
}
void parse_simdjson(benchmark::State& st, int which) {
    const auto& b = body(which);
    // The parser owns the memory behind the parsed document and reuses it from one parse to the
    // next. Unlike the two tree parsers above, this loop does not free a whole tree in each
    // iteration.
    simdjson::dom::parser parser;
    // simdjson reads a little past the end of its input and needs padding there. The padded copy
    // is made once, outside the timing.
    simdjson::padded_string padded(b);
    for (auto _ : st) {
        simdjson::dom::element doc;
        if (parser.parse(padded).get(doc)) st.SkipWithError("simdjson refused the body");
        benchmark::DoNotOptimize(doc);
    }
    st.SetBytesProcessed(st.iterations() * b.size());
}
void write_ours(benchmark::State& st, int which) {
    const auto& b = body(which);
    // Parsed once before the loop, so only the writing is measured.
    auto v = varnel::json::parse(b);
    for (auto _ : st) benchmark::DoNotOptimize(varnel::json::to_string(v));
    st.SetBytesProcessed(st.iterations() * b.size());
}
void write_nlohmann(benchmark::State& st, int which) {
    const auto& b = body(which);
    auto v = nlohmann::json::parse(b);
    for (auto _ : st) benchmark::DoNotOptimize(v.dump());
    st.SetBytesProcessed(st.iterations() * b.size());
}
void write_simdjson(benchmark::State& st, int which) {
    const auto& b = body(which);
    simdjson::dom::parser parser;
    // Turning the parse result into an element throws if parsing failed. The element points into
    // `parser`, which must outlive the loop.
    simdjson::dom::element doc = parser.parse(b);
    for (auto _ : st) benchmark::DoNotOptimize(simdjson::minify(doc));
    // Like the other writers, this counts the input's length and not that of the text produced, so
    // all three share one base even if they format numbers differently.
    st.SetBytesProcessed(st.iterations() * b.size());
}

// Must stay in the order of the array in body(), since one index selects both.
const char* kNames[] = {"tool_answer_1MB", "small_objects_64KiB", "numbers"};

int register_all() {
    for (int w = 0; w < 3; ++w) {
        std::string n = kNames[w];
        // `w` is handed on as the second argument of the benchmark function. With w = 1 the name
        // becomes "parse_small_objects_64KiB/ours"; the part after the slash tells the libraries
        // apart, and main() passes "ours" to the ratio reporter.
        benchmark::RegisterBenchmark(("parse_" + n + "/ours").c_str(), parse_ours, w);
        benchmark::RegisterBenchmark(("parse_" + n + "/nlohmann").c_str(), parse_nlohmann, w);
        benchmark::RegisterBenchmark(("parse_" + n + "/simdjson").c_str(), parse_simdjson, w);
        benchmark::RegisterBenchmark(("write_" + n + "/ours").c_str(), write_ours, w);
        benchmark::RegisterBenchmark(("write_" + n + "/nlohmann").c_str(), write_nlohmann, w);
        benchmark::RegisterBenchmark(("write_" + n + "/simdjson").c_str(), write_simdjson, w);
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    // Has to come first: these benchmarks are registered at run time, not by static initialisers,
    // so the runner would have nothing to run.
    register_all();
    return varnel::bench::run_with_ratios(argc, argv, "ours");
}
