/*
 * Keeps each program's parsed output, or the reason why there is none, and answers queries by
 * scanning the entries in load order. A program goes into exactly one of the two lists, which is
 * why a caller can tell a program that did not run from a run that failed. Lookups by run name
 * cover all programs, and where one result is wanted the first match wins. The pointers handed out
 * lead into the stored documents and are valid no longer than this object.
 */
#include "report/BenchmarkResults.h"

#include <algorithm>
#include <fstream>
#include <regex>
#include <sstream>

namespace KorosBench {

namespace {

double NanosecondsPer(const std::string& unit)
{
    if (unit == "ms") {
        return 1e6;
    }
    if (unit == "us") {
        return 1e3;
    }
    if (unit == "s") {
        return 1e9;
    }
    // Covers "ns", and a unit not listed above is taken as nanoseconds too.
    return 1;
}

} // namespace

void BenchmarkResults::load(const std::string& program, const std::string& path, const std::string& reason)
{
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    // Google Benchmark writes not-a-number statistics (the spread of a counter that is always 0) as bare
    // NaN, which JSON does not have.
    static const std::regex notANumber(R"(:(\s*)-?(nan|inf(inity)?)\b)", std::regex::icase);
    // The space after the colon is kept: `"x": NaN` becomes `"x": null`. A null is not a number,
    // so medianCounter and counterRange treat such a counter as absent.
    const std::string valid = std::regex_replace(text.str(), notANumber, ":$1null");
    // The last argument turns exceptions off, so malformed text yields a discarded value. That, a
    // file that did not open and JSON without "benchmarks" all end in the same branch below.
    const nlohmann::json parsed = in.is_open() ? nlohmann::json::parse(valid, nullptr, false) : nlohmann::json();
    if (parsed.is_discarded() || !parsed.is_object() || !parsed.contains("benchmarks")) {
        m_missing.emplace_back(program, reason);
        return;
    }
    m_programs.emplace_back(program, parsed);
}

// Google Benchmark writes a median entry only for a benchmark with several repetitions; a run made
// once is not found here.
const nlohmann::json* BenchmarkResults::median(const std::string& runName) const
{
    for (const auto& [program, output] : m_programs) {
        for (const nlohmann::json& entry : output.at("benchmarks")) {
            if (entry.value("run_name", "") == runName && entry.value("aggregate_name", "") == "median") {
                return &entry;
            }
        }
    }
    return nullptr;
}

std::optional<double> BenchmarkResults::medianNanoseconds(const std::string& runName) const
{
    const nlohmann::json* entry = median(runName);
    if (entry == nullptr || !entry->contains("real_time")) {
        return std::nullopt;
    }
    // The entry carries its own unit: 2.5 with "ms" becomes 2.5e6.
    return (*entry)["real_time"].get<double>() * NanosecondsPer(entry->value("time_unit", "ns"));
}

std::optional<double> BenchmarkResults::medianCounter(const std::string& runName, const std::string& counter) const
{
    const nlohmann::json* entry = median(runName);
    if (entry == nullptr || !entry->contains(counter) || !(*entry)[counter].is_number()) {
        return std::nullopt;
    }
    return (*entry)[counter].get<double>();
}

std::optional<std::pair<double, double>> BenchmarkResults::counterRange(const std::string& runName,
                                                                        const std::string& counter) const
{
    std::optional<std::pair<double, double>> range;
    for (const auto& [program, output] : m_programs) {
        for (const nlohmann::json& entry : output.at("benchmarks")) {
            // Only the single repetitions count. The mean, median and deviation entries share the
            // run name, and a small deviation would otherwise pull the lower end down.
            if (entry.value("run_name", "") != runName || entry.value("run_type", "") != "iteration" ||
                !entry.contains(counter) || !entry[counter].is_number()) {
                continue;
            }
            const double value = entry[counter].get<double>();
            // The first value sets both ends: 1.02, 0.98 and 1.05 give the range 0.98 to 1.05.
            range = range ? std::make_pair(std::min(range->first, value), std::max(range->second, value))
                          : std::make_pair(value, value);
        }
    }
    return range;
}

std::string BenchmarkResults::failure(const std::string& runName) const
{
    for (const auto& [program, output] : m_programs) {
        for (const nlohmann::json& entry : output.at("benchmarks")) {
            if (entry.value("run_name", "") == runName && entry.value("error_occurred", false)) {
                // "failed" stands in for an error without a message.
                return entry.value("error_message", "failed");
            }
        }
    }
    return "no result";
}

std::optional<std::string> BenchmarkResults::missing(const std::string& program) const
{
    for (const auto& [name, reason] : m_missing) {
        if (name == program) {
            return reason;
        }
    }
    return std::nullopt;
}

std::vector<const nlohmann::json*> BenchmarkResults::medians() const
{
    std::vector<const nlohmann::json*> found;
    for (const auto& [program, output] : m_programs) {
        for (const nlohmann::json& entry : output.at("benchmarks")) {
            if (entry.value("aggregate_name", "") == "median") {
                found.push_back(&entry);
            }
        }
    }
    return found;
}

nlohmann::ordered_json BenchmarkResults::merged() const
{
    nlohmann::ordered_json programs = nlohmann::ordered_json::object();
    for (const auto& [program, output] : m_programs) {
        // Goes through text to change the JSON type. The fields inside a program come out sorted
        // by name, since the stored type sorts them; only the outer levels keep their order.
        programs[program] = nlohmann::ordered_json::parse(output.dump());
    }
    nlohmann::ordered_json missing = nlohmann::ordered_json::object();
    for (const auto& [program, reason] : m_missing) {
        missing[program] = reason;
    }
    // A list made up solely of pairs that begin with a string becomes an object, not an array.
    return nlohmann::ordered_json{{"programs", programs}, {"missing", missing}};
}

} // namespace KorosBench
