#pragma once

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace KorosBench {

// The JSON output of the benchmark programs of one run, looked up by run name (the benchmark's name
// with its arguments, as Google Benchmark prints it without the aggregate suffix).
class BenchmarkResults {
public:
    // Reads `path`; a missing or unreadable file counts as a program that did not run, with `reason`.
    void load(const std::string& program, const std::string& path, const std::string& reason);

    // Median over the repetitions: the real time in nanoseconds, or a counter.
    std::optional<double> medianNanoseconds(const std::string& runName) const;
    std::optional<double> medianCounter(const std::string& runName, const std::string& counter) const;
    // The smallest and largest value of a counter over the repetitions (its spread).
    std::optional<std::pair<double, double>> counterRange(const std::string& runName, const std::string& counter) const;
    // The error message of a run that failed or was skipped; "no result" when there is none.
    std::string failure(const std::string& runName) const;
    // Why a program did not run, when it did not.
    std::optional<std::string> missing(const std::string& program) const;

    // Every median in the order the programs printed them, for the table.
    std::vector<const nlohmann::json*> medians() const;

    // All programs' output under "programs", plus what did not run under "missing".
    nlohmann::ordered_json merged() const;

private:
    const nlohmann::json* median(const std::string& runName) const;

    // In the order the programs ran.
    std::vector<std::pair<std::string, nlohmann::json>> m_programs;
    std::vector<std::pair<std::string, std::string>> m_missing;
};

} // namespace KorosBench
