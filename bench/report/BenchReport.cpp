/*
 * Turns benchmark output into a flat list of figures and reports that list three ways. main loads
 * the programs' files into one BenchmarkResults, and Figures then queries it through FigureSource,
 * so all loading has to come first. A Measured travels through Combine, Ratio and Scaled with
 * either a number or the reason for its absence, so a program that did not run shows up as text
 * beside its figures instead of stopping the report. The order in which Figures appends is the
 * order of the table, the RATIO lines and the JSON. A missed target changes only the printed
 * verdict, not the exit code.
 */
#include "report/BenchmarkResults.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <functional>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

// Reads the benchmark programs' JSON, prints the medians and every headline figure with its target,
// then one "RATIO <name> <value>" line per figure, and writes all raw results into one JSON file.
//
// Usage: koros_bench_report <merged.json> <program>=<output.json>[:<reason if it did not run>] ...

namespace {

using KorosBench::BenchmarkResults;

// A figure's value, or why there is none.
struct Measured {
    std::optional<double> value;
    // Empty when there is a value. Otherwise it is printed as the verdict and written to the JSON
    // in place of the number.
    std::string why;
};

// Applies f only when both values exist. When both are missing, the reason of a wins, so the order
// of the arguments decides which explanation is shown.
Measured Combine(const Measured& a, const Measured& b, const std::function<double(double, double)>& f)
{
    if (!a.value) {
        return a;
    }
    if (!b.value) {
        return b;
    }
    return {f(*a.value, *b.value), {}};
}

// The units of a and b must agree for a plain ratio. Times from FigureSource do, as they are all
// in nanoseconds.
Measured Ratio(const Measured& a, const Measured& b)
{
    return Combine(a, b, [](double x, double y) { return x / y; });
}

Measured Scaled(const Measured& a, double factor)
{
    // A missing value keeps its reason, so scaling can be chained onto a Ratio or Combine without
    // a check in between.
    return a.value ? Measured{*a.value * factor, {}} : a;
}

// One line of the report. The target text and the predicate are independent of each other: the
// text is only printed and the predicate alone decides the verdict, so a changed limit has to be
// changed in both.
struct Figure {
    // Also the key in the JSON's ratios, so it has to be unique: a second figure of the same name
    // would replace the first one there.
    std::string name;
    Measured measured;
    // Shown as is; empty for figures that only inform.
    std::string target;
    // Left empty, a measured figure gets no verdict. It receives the full value, not the rounded
    // one that is printed.
    std::function<bool(double)> meets;
    // The lowest and highest repetition, for figures that are the median of paired repetitions.
    std::optional<std::pair<double, double>> spread;
};

// Looks values up by run name and turns an absent one into a Measured with its reason. The program
// name plays no part in finding the value; it serves only to explain why there is none.
class FigureSource {
public:
    explicit FigureSource(const BenchmarkResults& results) : m_results(results) {}

    Measured time(const std::string& program, const std::string& run) const
    {
        return from(program, run, m_results.medianNanoseconds(run));
    }

    Measured counter(const std::string& program, const std::string& run, const std::string& name) const
    {
        return from(program, run, m_results.medianCounter(run, name));
    }

    // The smallest or largest value of a counter over the repetitions.
    std::optional<std::pair<double, double>> counterRange(const std::string& run, const std::string& name) const
    {
        return m_results.counterRange(run, name);
    }

    // One end of the range as a Measured, so that it can be a figure of its own. It reads the
    // single repetitions, where counter reads the median entry.
    Measured counterBound(const std::string& program, const std::string& run, const std::string& name,
                          bool largest) const
    {
        const std::optional<std::pair<double, double>> range = m_results.counterRange(run, name);
        return from(program, run,
                    range ? std::optional<double>(largest ? range->second : range->first) : std::nullopt);
    }

private:
    Measured from(const std::string& program, const std::string& run, std::optional<double> value) const
    {
        if (value) {
            return {value, {}};
        }
        // Asked before failure(), because a program that did not run has no entries to search and
        // its runs would be reported as a bare "no result".
        if (const std::optional<std::string> reason = m_results.missing(program)) {
            return {std::nullopt, *reason};
        }
        // The program did run, so the reason is the error of this run, or "no result" when the
        // output has no error for that name.
        return {std::nullopt, m_results.failure(run)};
    }

    // Held by reference: the results must outlive the source.
    const BenchmarkResults& m_results;
};

// Whole numbers and magnitudes from 1000 up are printed without decimals, others with three
// significant digits: 1234.6 gives "1235", 3 gives "3" and 0.98765 gives "0.988". The rounding can
// hide a narrow miss: 1.0504 prints as "1.05" and still fails a limit of 1.05.
std::string Format(double value)
{
    char text[64];
    std::snprintf(text, sizeof text, std::fabs(value) >= 1000 || value == std::floor(value) ? "%.0f" : "%.3g", value);
    return text;
}

// The limit itself passes, so AtMost(0) accepts exactly 0 for counters that cannot be negative. A
// NaN fails, as it compares false.
std::function<bool(double)> AtMost(double limit)
{
    return [limit](double value) { return value <= limit; };
}

std::function<bool(double)> AtLeast(double limit)
{
    return [limit](double value) { return value >= limit; };
}

// Builds the complete list of figures, whatever was loaded. The run names are assembled from parts
// and must equal the names in the output character by character; a misspelt one raises no error
// and appears as "no result".
std::vector<Figure> Figures(const BenchmarkResults& results)
{
    const FigureSource source(results);
    std::vector<Figure> figures;
    // Without target and predicate the figure only informs.
    const auto add = [&](std::string name, Measured measured, std::string target = {},
                         std::function<bool(double)> meets = {}) {
        figures.push_back({std::move(name), std::move(measured), std::move(target), std::move(meets), std::nullopt});
    };
    // A figure that is the median of one counter over repetitions that each pair the action with its
    // reference (alternating blocks): printed with the spread of the repetitions.
    const auto addPaired = [&](std::string name, const std::string& program, const std::string& run,
                               const std::string& counter, std::string target, std::function<bool(double)> meets) {
        // The value comes from the median entry and the spread from the single repetitions of the
        // same run. With no repetitions to read, the spread stays empty and nothing is added to
        // the verdict.
        figures.push_back({std::move(name), source.counter(program, run, counter), std::move(target), std::move(meets),
                           source.counterRange(run, counter)});
    };

    // Must equal the program name given before the '=' on the command line, or the reason why it
    // did not run is not found. The same holds for the other program names below.
    const std::string video = "koros_bench_video";
    const std::pair<const char*, const char*> sizes[] = {
        {"640x480", "480p"}, {"1280x720", "720p"}, {"1920x1080", "1080p"}, {"3840x2160", "4k"}};
    for (const auto& [size, label] : sizes) {
        const std::string sizeName(size);
        // At the two smaller sizes the copy ratio only informs. The page fault figures below have
        // a target at every size.
        const bool targeted = sizeName == "1920x1080" || sizeName == "3840x2160";
        // These medians are shared by the figures of this size. The cold copy and the recycled
        // copy are different references, and each figure's name says which one it is divided by.
        const Measured memcpy = source.time(video, "memcpy_one_copy/" + sizeName + "/real_time");
        const Measured recycled = source.time(video, "memcpy_recycled/" + sizeName + "/real_time");
        const Measured copyPlane = source.time(video, "copy_plane_recycled/" + sizeName + "/real_time");
        for (const std::string rows : {"tight", "padded"}) {
            const std::string run = "video_path/" + sizeName + "/" + rows + "/real_time";
            // The tight rows keep the plain name: for 1920x1080 the two rounds give
            // video_1080p_per_recycled_copy and video_1080p_padded_per_recycled_copy.
            const std::string suffix = rows == "tight" ? "" : "_padded";
            // The nullptr becomes an empty predicate, so sizes without a target get no verdict,
            // only their spread.
            addPaired("video_" + std::string(label) + suffix + "_per_recycled_copy", video,
                      "video_path_per_recycled_copy/" + sizeName + "/" + rows + "/manual_time", "per_recycled_copy",
                      targeted ? "<= 1.05" : "", targeted ? AtMost(1.05) : nullptr);
            // The same comparison from two benchmarks timed apart. Load and clock may differ
            // between them, so it has no target and stands beside the paired figure for
            // comparison.
            add("video_" + std::string(label) + suffix + "_per_recycled_copy_separate",
                Ratio(source.time(video, run), copyPlane));
            add("video_" + std::string(label) + suffix + "_per_cold_copy", Ratio(source.time(video, run), memcpy));
            // The target applies to the median over the repetitions: with 0, 0 and 0.2 the figure
            // is 0 and the target is met.
            add("video_" + std::string(label) + suffix + "_minor_faults_per_frame",
                source.counter(video, run, "minor_faults_per_frame"), "0", AtMost(0));
        }
        const std::string held = "video_path/" + sizeName + "/tight_held4/real_time";
        add("video_" + std::string(label) + "_held4_per_cold_copy", Ratio(source.time(video, held), memcpy));
        add("video_" + std::string(label) + "_held4_minor_faults_per_frame",
            source.counter(video, held, "minor_faults_per_frame"), "0", AtMost(0));
        add("two_copies_" + std::string(label) + "_per_cold_copy",
            Ratio(source.time(video, "memcpy_two_copies/" + sizeName + "/real_time"), memcpy));
        add("copy_plane_" + std::string(label) + "_per_memcpy",
            Ratio(copyPlane, recycled));
    }

    const std::string simulation = "koros_bench_simulation";
    // std::pair turns the literals into const char*, which gives the elements one common type
    // although the texts differ in length.
    for (const auto& [size, label] : {std::pair{"1920x1080", "1080p"}, std::pair{"3840x2160", "4k"}}) {
        const std::string sizeName(size);
        add("simulated_picture_" + std::string(label) + "_per_copy",
            Ratio(source.time(simulation, "simulated_picture/" + sizeName + "/real_time"),
                  source.time(simulation, "simulated_picture_copy/" + sizeName + "/real_time")),
            "<= 1.5", AtMost(1.5));
    }

    const std::string conversion = "koros_bench_conversion";
    for (const auto& [size, label] : {std::pair{"1280x720", "720p"}, std::pair{"1920x1080", "1080p"},
                                      std::pair{"3840x2160", "4k"}}) {
        const std::string sizeName(size);
        // Only this size has a target here, unlike the video figures, where 4k has one too.
        const bool targeted = sizeName == "1920x1080";
        // Both converters are divided by this one copy, which makes their figures comparable with
        // each other.
        const Measured copy = source.time(conversion, "bgra_copy/" + sizeName + "/real_time");
        for (const std::string format : {"YUY2", "NV12"}) {
            const std::string prefix = "conversion_" + format + "_" + label;
            const std::string libyuv = "delivery/libyuv/" + format + "/" + sizeName + "/real_time";
            // Left open after "threads:"; the thread count and the time suffix are appended where
            // it is used.
            const std::string videoconvert = "delivery/videoconvert/" + format + "/" + sizeName + "/threads:";
            add(prefix + "_per_copy", Ratio(source.time(conversion, libyuv), copy), targeted ? "<= 1.5" : "",
                targeted ? AtMost(1.5) : nullptr);
            for (const std::string threads : {"1", "2"}) {
                add(prefix + "_videoconvert_" + threads + "_threads_per_copy",
                    Ratio(source.time(conversion, videoconvert + threads + "/real_time"), copy));
            }
            // Compares processor time rather than elapsed time, against videoconvert with one
            // thread. Both counters have the same unit, which cancels.
            add(prefix + "_cpu_per_videoconvert_cpu",
                Ratio(source.counter(conversion, libyuv, "process_cpu_per_frame_us"),
                      source.counter(conversion, videoconvert + "1/real_time", "process_cpu_per_frame_us")));
        }
        add("jpeg_" + std::string(label) + "_libyuv_per_videoconvert",
            Ratio(source.time(conversion, "jpeg/libyuv/" + sizeName + "/real_time"),
                  source.time(conversion, "jpeg/videoconvert/" + sizeName + "/real_time")));
    }

    const std::string planePool = "koros_bench_plane_pool";
    const std::string coveringLag = "encoder_lag/pool_covers_queue/1920x1080/real_time";
    add("encoder_lag_1080p_minor_faults_per_frame", source.counter(planePool, coveringLag, "minor_faults_per_frame"), "0",
        AtMost(0));
    // The default pool's faults only inform; the target of 0 applies to the pool that covers the
    // queue.
    add("encoder_lag_1080p_default_pool_minor_faults_per_frame",
        source.counter(planePool, "encoder_lag/default_pool/1920x1080/real_time", "minor_faults_per_frame"));
    add("encoder_lag_1080p_per_default_pool",
        Ratio(source.time(planePool, coveringLag), source.time(planePool, "encoder_lag/default_pool/1920x1080/real_time")));

    const std::string audio = "koros_bench_audio";
    for (const std::string length : {"2.67ms", "5.33ms", "10.67ms", "21.33ms"}) {
        const std::string run = "audio_gathering/" + length + "/real_time";
        const Measured perBuffer = source.time(audio, run);
        // The budget is two copies plus a fixed 200 ns. A copy of 150 ns allows 2 * 150 + 200 =
        // 500 ns, so a buffer that takes 400 ns gives 0.8. The constant is wrapped as a Measured
        // so that Combine can pass on the reason when the copy was not measured.
        const Measured budget =
            Combine(source.time(audio, "audio_memcpy/" + length + "/real_time"), {200.0, {}},
                    [](double copy, double fixed) { return 2 * copy + fixed; });
        addPaired("audio_" + length + "_per_budget", audio, "audio_per_budget/" + length + "/manual_time", "per_budget",
                  "<= 1", AtMost(1));
        add("audio_" + length + "_per_budget_separate", Ratio(perBuffer, budget));
        add("audio_" + length + "_allocations_per_gathering_buffer",
            source.counter(audio, run, "allocations_per_gathering_buffer"), "0", AtMost(0));
        add("audio_" + length + "_allocations_per_handover", source.counter(audio, run, "allocations_per_handover"));
        // Not a ratio but a time: 600 ns per buffer with 3 handovers in it gives 200 ns for each.
        add("audio_" + length + "_ns_per_handover", Ratio(perBuffer, source.counter(audio, run, "handovers_per_buffer")));
    }

    const std::string observers = "koros_bench_observers";
    for (const std::string kind : {"list", "splitter"}) {
        const auto pass = [&](int count) {
            return source.time(observers, "observer_pass/" + kind + "/" + std::to_string(count) + "/real_time");
        };
        // A pass of 120 ns gives 0.8. The comparison is strict, so AtMost does not fit: exactly
        // 150 ns is a miss.
        add("observer_pass_" + kind + "_1_per_150ns", Scaled(pass(1), 1.0 / 150), "< 1",
            [](double value) { return value < 1; });
        // Cost of each added observer between 8 and 64, that is 56 more, and in the next line
        // between 1 and 8, that is 7 more. The subtraction removes the fixed cost of a pass. With
        // 100, 170 and 786 ns for 1, 8 and 64 observers, early is 70 / 7 = 10, late is 616 / 56 =
        // 11 and the linearity is 1.1.
        const Measured late = Scaled(Combine(pass(64), pass(8), [](double a, double b) { return a - b; }), 1.0 / 56);
        const Measured early = Scaled(Combine(pass(8), pass(1), [](double a, double b) { return a - b; }), 1.0 / 7);
        add("observer_pass_" + kind + "_linearity", Ratio(late, early), "<= 1.5", AtMost(1.5));
    }
    for (const int count : {1, 64}) {
        add("observer_pass_splitter_" + std::to_string(count) + "_allocations_per_pass",
            source.counter(observers, "observer_pass/splitter/" + std::to_string(count) + "/real_time",
                           "allocations_per_pass"),
            "0", AtMost(0));
    }
    addPaired("registration_during_passes_per_idle", observers, "registration/during_passes_per_idle/manual_time",
              "during_passes_per_idle", "<= 2", AtMost(2));
    add("registration_during_passes_per_idle_separate",
        Ratio(source.time(observers, "registration/during_passes/1/real_time"),
              source.time(observers, "registration/idle/0/real_time")));

    const std::string discovery = "koros_bench_discovery";
    // Used only in quotients, so the base of the logarithm cancels.
    const auto nLogN = [](double n) { return n * std::log(n); };
    const auto monitor = [&](int devices) {
        return source.time(discovery, "monitor_creation/" + std::to_string(devices) + "/manual_time");
    };
    // 100 ms are 1e8 ns, so a creation that takes 50 ms gives 0.5.
    add("monitor_1000x20_per_100ms", Scaled(monitor(1000), 1e-8), "< 1", [](double value) { return value < 1; });
    // Divides the measured growth by the growth of n log n. From 100 to 1000 devices that is 10 *
    // 3 / 2 = 15 times, so a run that takes 12 times as long gives 0.8.
    add("monitor_growth_per_nlogn", Scaled(Ratio(monitor(1000), monitor(100)), nLogN(100) / nLogN(1000)), "<= 1",
        AtMost(1));
    const auto removal = [&](int settings) {
        return source.time(discovery, "remove_duplicates/" + std::to_string(settings) + "/manual_time");
    };
    // 10,000 settings no longer fit the cache that 1000 fit in; a tenth over n log n allows for that.
    addPaired("remove_duplicates_growth_per_nlogn", discovery, "remove_duplicates_growth/manual_time",
              "growth_per_nlogn", "<= 1.1", AtMost(1.1));
    // Timed apart, 1000 settings run again and again on caches they have to themselves.
    add("remove_duplicates_growth_per_nlogn_separate",
        Scaled(Ratio(removal(10000), removal(1000)), nLogN(1000) / nLogN(10000)));

    const std::string endToEnd = "koros_bench_end_to_end";
    const std::pair<const char*, const char*> sessions[] = {{"1920x1080@60", "1080p60"}, {"3840x2160@30", "4k30"}};
    for (const auto& [session, label] : sessions) {
        // The iteration count is part of the name because the benchmark fixes it. The figures of
        // these sessions come from counters, not from the run's time.
        const std::string run = "end_to_end/" + std::string(session) + "/iterations:1/manual_time";
        const std::string prefix = "e2e_" + std::string(label);
        add(prefix + "_delivered_per_expected", source.counter(endToEnd, run, "delivered_per_expected"), ">= 0.99",
            AtLeast(0.99));
        // Adds the medians of both counters, which need not be the median of their sums. If either
        // counter is absent there is no figure, so a partial sum cannot pass as 0.
        add(prefix + "_skipped_frames",
            Combine(source.counter(endToEnd, run, "skipped_frames"), source.counter(endToEnd, run, "consumer_skipped"),
                    [](double platform, double consumer) { return platform + consumer; }),
            "0", AtMost(0));
        add(prefix + "_cpu_per_frame_ms", source.counter(endToEnd, run, "cpu_per_frame_ms"));
        add(prefix + "_plugin_cpu_per_frame_ms", source.counter(endToEnd, run, "plugin_cpu_per_frame_ms"));
        add(prefix + "_plugin_minor_faults_per_frame", source.counter(endToEnd, run, "plugin_minor_faults_per_frame"),
            "0", AtMost(0));
        add(prefix + "_p50_latency_ms", source.counter(endToEnd, run, "latency_p50_ms"));
        // A p99 of 4 ms gives 0.8.
        add(prefix + "_p99_latency_per_5ms", Scaled(source.counter(endToEnd, run, "latency_p99_ms"), 1.0 / 5), "<= 1",
            AtMost(1));
        // Supports the p99 above: of 1000 samples about ten lie beyond the 99th percentile, with
        // far fewer it would rest on one or two.
        add(prefix + "_latency_samples", source.counter(endToEnd, run, "latency_samples"), ">= 1000", AtLeast(1000));
    }

    const std::string peer = "koros_bench_peer";
    const std::pair<const char*, const char*> peers[] = {{"1920x1080@60", "1080p"}, {"3840x2160@30", "4k"}};
    for (const auto& [session, label] : peers) {
        const std::string run = "peer/" + std::string(session) + "/iterations:1/manual_time";
        const std::string prefix = "peer_" + std::string(label);
        // The lowest and highest pair follow as figures of their own, because a Figure's spread
        // reaches only the table and neither the RATIO lines nor the JSON.
        add(prefix + "_plugin_per_appsink", source.counter(peer, run, "plugin_per_appsink"), "<= 1.3", AtMost(1.3));
        // The spread of the pairs: how far one run of the two can be trusted on this machine.
        add(prefix + "_plugin_per_appsink_lowest", source.counterBound(peer, run, "plugin_per_appsink", false));
        add(prefix + "_plugin_per_appsink_highest", source.counterBound(peer, run, "plugin_per_appsink", true));
        add(prefix + "_capture_thread_per_pull_thread", source.counter(peer, run, "capture_thread_per_pull_thread"));
    }
    return figures;
}

// Prints each time in the unit its benchmark chose, without converting it to nanoseconds.
void PrintMedians(const BenchmarkResults& results)
{
    std::printf("%-64s %14s  %s\n", "benchmark (median of repetitions)", "time", "counters");
    for (const nlohmann::json* entry : results.medians()) {
        std::string counters;
        for (const auto& [key, value] : entry->items()) {
            // Google Benchmark writes counters as plain fields next to its own, so they are
            // recognised by exclusion. A numeric field missing from this list would be printed as
            // a counter.
            static const std::vector<std::string> standard = {
                "name", "family_index", "per_family_instance_index", "run_name", "run_type", "repetitions",
                "threads", "aggregate_name", "aggregate_unit", "iterations", "real_time", "cpu_time", "time_unit",
                "repetition_index", "bytes_per_second"};
            if (value.is_number() && std::find(standard.begin(), standard.end(), key) == standard.end()) {
                counters += key + "=" + Format(value.get<double>()) + " ";
            }
        }
        const std::string time = Format(entry->value("real_time", 0.0)) + " " + entry->value("time_unit", "ns");
        std::printf("%-64s %14s  %s\n", entry->value("run_name", "").c_str(), time.c_str(), counters.c_str());
    }
}

} // namespace

int main(int argc, char** argv)
{
    // The output path alone is enough. With no programs loaded, every figure then reads "no
    // result".
    if (argc < 2) {
        std::cerr << "usage: koros_bench_report <merged.json> <program>=<output.json>[:<reason>] ...\n";
        return 2;
    }
    BenchmarkResults results;
    for (int i = 2; i < argc; ++i) {
        const std::string argument = argv[i];
        const std::size_t equals = argument.find('=');
        // Searched from the '=' on, so the path ends at its first colon and cannot contain one.
        // "koros_bench_audio=out/audio.json:no device" gives the path "out/audio.json" and the
        // reason "skipped: no device".
        const std::size_t colon = argument.find(':', equals);
        const std::string program = argument.substr(0, equals);
        const std::string path = argument.substr(equals + 1, colon == std::string::npos ? std::string::npos : colon - equals - 1);
        const std::string reason = colon == std::string::npos ? "skipped: the program produced no results"
                                                              : "skipped: " + argument.substr(colon + 1);
        // The reason counts only if the file yields no results; a usable file is taken even when a
        // reason was given.
        results.load(program, path, reason);
    }

    PrintMedians(results);
    const std::vector<Figure> figures = Figures(results);
    std::printf("\n%-52s %12s %10s  %s\n", "figure", "value", "target", "verdict");
    // The ordered variant keeps the figures in the order they are added instead of sorting them by
    // name.
    nlohmann::ordered_json ratios = nlohmann::ordered_json::object();
    for (const Figure& figure : figures) {
        std::string verdict;
        if (!figure.measured.value) {
            verdict = figure.measured.why;
            // A string where measured figures have a number, so whoever reads the JSON has to
            // expect both.
            ratios[figure.name] = figure.measured.why;
        } else {
            // Written in full precision, while the table and the RATIO lines carry the rounded
            // text.
            ratios[figure.name] = *figure.measured.value;
            if (figure.meets) {
                verdict = figure.meets(*figure.measured.value) ? "met" : "MISSED";
            }
            if (figure.spread) {
                // Gives "met (0.98 to 1.04)", or just "(0.98 to 1.04)" for a figure without a
                // target.
                verdict += (verdict.empty() ? "(" : " (") + Format(figure.spread->first) + " to "
                    + Format(figure.spread->second) + ")";
            }
        }
        // The temporary string behind c_str() lives until the printf call is complete.
        std::printf("%-52s %12s %10s  %s\n", figure.name.c_str(),
                    figure.measured.value ? Format(*figure.measured.value).c_str() : "-", figure.target.c_str(),
                    verdict.c_str());
    }
    std::printf("\n");
    for (const Figure& figure : figures) {
        // A reason can contain spaces, so the value of a RATIO line is everything after the name.
        std::printf("RATIO %s %s\n", figure.name.c_str(),
                    figure.measured.value ? Format(*figure.measured.value).c_str() : figure.measured.why.c_str());
    }

    nlohmann::ordered_json merged = results.merged();
    merged["ratios"] = ratios;
    std::ofstream out(argv[1]);
    out << merged.dump(2) << "\n";
    // A file that could not be opened leaves the stream failed and gives 1.
    return out ? 0 : 1;
}
