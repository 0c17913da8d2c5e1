// Reading control-plane bodies into server messages, beside a plain dynamic
// parse of the same text: the staged reader scans each member twice (once to
// check and keep it, once to type it), and this shows what that costs.
#include <benchmark/benchmark.h>

#include <string>

#include "protocol/json.hpp"
#include "protocol/server_msg.hpp"

namespace {

// A 64 KiB conversation list.
std::string sessions_body() {
    std::string out = R"({"t":"chat_sessions","sessions":[)";
    for (int i = 0; out.size() < 64 * 1024; ++i) {
        if (i) out += ',';
        out += R"({"id":"s-)" + std::to_string(i) + R"(","title":"Fix the build )" + std::to_string(i) +
               R"(","created_at":1734400000,"updated_at":)" + std::to_string(1734400000 + i) +
               R"(,"running":false,"device":"desk","folder":"/home/u/src","archived":false})";
    }
    return out + "]}";
}

// A history page of 200 entries with long texts.
std::string history_body() {
    std::string out = R"({"t":"chat_history","session":"s-1","events":[)";
    for (int i = 0; i < 200; ++i) {
        if (i) out += ',';
        out += R"({"id":)" + std::to_string(1000 + i) + R"(,"at":1734400000,"kind":"text","text":")";
        for (int k = 0; k < 40; ++k) out += "The build failed at step \\\"link\\\"; retrying é. ";
        out += "\"}";
    }
    return out + R"(],"more":true,"before":1000})";
}

const std::string& body(int which) {
    static const std::string bodies[] = {sessions_body(), history_body()};
    return bodies[which];
}

void staged(benchmark::State& st, int which) {
    const std::string& b = body(which);
    for (auto _ : st) benchmark::DoNotOptimize(varnel::protocol::server_msg_from_json(b));
    st.SetBytesProcessed(static_cast<int64_t>(st.iterations() * b.size()));
}

void dynamic(benchmark::State& st, int which) {
    const std::string& b = body(which);
    for (auto _ : st) benchmark::DoNotOptimize(varnel::json::parse(b));
    st.SetBytesProcessed(static_cast<int64_t>(st.iterations() * b.size()));
}

}  // namespace

BENCHMARK_CAPTURE(staged, sessions_64k, 0);
BENCHMARK_CAPTURE(dynamic, sessions_64k, 0);
BENCHMARK_CAPTURE(staged, history_200, 1);
BENCHMARK_CAPTURE(dynamic, history_200, 1);

BENCHMARK_MAIN();
