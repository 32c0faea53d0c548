// A console reporter that also keeps one number per repetition of every
// benchmark and gives their median, for the ratio tables the benchmarks print.
#pragma once

#include <benchmark/benchmark.h>

#include <algorithm>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace tarvo::bench {

class MedianReporter : public benchmark::ConsoleReporter {
public:
    // The number a repetition contributes, or nothing to skip it.
    virtual std::optional<double> sample(const Run& run) const = 0;

    void ReportRuns(const std::vector<Run>& runs) override {
        std::vector<Run> shown;
        for (const Run& run : runs) {
            const std::string name = run.run_name.function_name;
            if (run.run_type == Run::RT_Aggregate || run.repetitions <= 1)
                shown.push_back(run);
            if (run.error_occurred) {
                failed_[name] = run.error_message;
                continue;
            }
            if (run.run_type != Run::RT_Iteration)
                continue;
            if (const auto v = sample(run))
                samples_[name].push_back(*v);
        }
        if (!shown.empty())
            ConsoleReporter::ReportRuns(shown);
    }

    // The median over the repetitions, or nothing when the benchmark failed
    // or did not run.
    std::optional<double> median(const std::string& name) const {
        const auto it = samples_.find(name);
        if (it == samples_.end() || it->second.empty() || failed_.count(name))
            return std::nullopt;
        std::vector<double> v = it->second;
        std::sort(v.begin(), v.end());
        const std::size_t m = v.size() / 2;
        return v.size() % 2 ? v[m] : (v[m - 1] + v[m]) / 2;
    }

    const std::map<std::string, std::string>& failures() const { return failed_; }

    static double seconds(double time, const Run& run) {
        return time / benchmark::GetTimeUnitMultiplier(run.time_unit);
    }

private:
    std::map<std::string, std::vector<double>> samples_;
    std::map<std::string, std::string> failed_;
};

} // namespace tarvo::bench
