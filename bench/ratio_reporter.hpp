#pragma once
// A console reporter that also prints, at the end, each benchmark's time as a
// ratio to the one it is compared with. Benchmarks are named "group/impl";
// the ratio is impl's time over the time of `ours` in the same group.
//
// With repetitions the ratio is of the medians (and, where a bench computes a
// "min" statistic for a best-of figure, of the bests too); with one run, of
// that run's times.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

namespace varnel::bench {

class RatioReporter : public benchmark::ConsoleReporter {
public:
    // `ours` is compared up to its first '/', as the names are ("ours/real_time" is "ours").
    explicit RatioReporter(std::string ours) : ours_(ours.substr(0, ours.find('/'))) {}

    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const auto& r : runs) {
            if (r.error_occurred) continue;
            // The run's own name: an aggregate's carries no "_median" here.
            std::string name = r.run_name.str();
            auto slash = name.find('/');
            if (slash == std::string::npos) continue;
            // The impl ends at the next '/', before suffixes such as "/real_time".
            auto end = name.find('/', slash + 1);
            std::string impl = name.substr(slash + 1, end == std::string::npos ? std::string::npos : end - slash - 1);
            Times& t = times_[name.substr(0, slash)][impl];
            if (r.run_type == Run::RT_Iteration) t.runs.push_back(r.GetAdjustedRealTime());
            else if (r.aggregate_name == "median") t.median = r.GetAdjustedRealTime();
            else if (r.aggregate_name == "min") t.best = r.GetAdjustedRealTime();
        }
    }

    void Finalize() override {
        ConsoleReporter::Finalize();
        std::printf("\nratios (time of the other / time of %s; above 1 means %s is faster)\n", ours_.c_str(), ours_.c_str());
        std::printf("  %-32s %-24s %8s %8s\n", "", "", "median", "best");
        for (const auto& [group, impls] : times_) {
            auto it = impls.find(ours_);
            if (it == impls.end()) continue;
            const Times& o = it->second;
            for (const auto& [impl, t] : impls) {
                if (impl == ours_) continue;
                double m = t.median_of() / o.median_of();
                double b = t.best_of() / o.best_of();
                if (o.has_best() && t.has_best())
                    std::printf("  %-32s %-24s %8.2f %8.2f\n", group.c_str(), impl.c_str(), m, b);
                else
                    std::printf("  %-32s %-24s %8.2f\n", group.c_str(), impl.c_str(), m);
            }
        }
    }

private:
    struct Times {
        std::vector<double> runs;  // every repetition's time
        double median = -1, best = -1;  // the statistics, when reported
        bool has_best() const { return best >= 0; }
        double best_of() const { return best >= 0 ? best : runs.empty() ? 0 : *std::min_element(runs.begin(), runs.end()); }
        double median_of() const {
            if (median >= 0 || runs.empty()) return median >= 0 ? median : 0;
            std::vector<double> v = runs;
            std::sort(v.begin(), v.end());
            size_t n = v.size();
            return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
        }
    };
    std::string ours_;
    std::map<std::string, std::map<std::string, Times>> times_;
};

inline int run_with_ratios(int argc, char** argv, const char* ours) {
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter(ours);
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}

}  // namespace varnel::bench
