#pragma once
// A console reporter that also prints, at the end, each benchmark's time as a
// ratio to the one it is compared with. Benchmarks are named "group/impl";
// the ratio is impl's time over the time of `ours` in the same group.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>

namespace varnel::bench {

class RatioReporter : public benchmark::ConsoleReporter {
public:
    // `ours` is compared up to its first '/', as the names are ("ours/real_time" is "ours").
    explicit RatioReporter(std::string ours) : ours_(ours.substr(0, ours.find('/'))) {}

    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const auto& r : runs) {
            if (r.run_type != Run::RT_Iteration) continue;
            std::string name = r.benchmark_name();
            auto slash = name.find('/');
            if (slash == std::string::npos) continue;
            // The impl ends at the next '/', before suffixes such as "/real_time".
            auto end = name.find('/', slash + 1);
            std::string impl = name.substr(slash + 1, end == std::string::npos ? std::string::npos : end - slash - 1);
            times_[name.substr(0, slash)][impl] = r.GetAdjustedRealTime();
        }
    }

    void Finalize() override {
        ConsoleReporter::Finalize();
        std::printf("\nratios (time of the other / time of %s; above 1 means %s is faster)\n", ours_.c_str(), ours_.c_str());
        for (const auto& [group, impls] : times_) {
            auto it = impls.find(ours_);
            if (it == impls.end()) continue;
            for (const auto& [impl, t] : impls) {
                if (impl == ours_) continue;
                std::printf("  %-32s %-12s %6.2f\n", group.c_str(), impl.c_str(), t / it->second);
            }
        }
    }

private:
    std::string ours_;
    std::map<std::string, std::map<std::string, double>> times_;
};

inline int run_with_ratios(int argc, char** argv, const char* ours) {
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter(ours);
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}

}  // namespace varnel::bench
