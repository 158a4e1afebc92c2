/*
 * Measures recorded files by running ffprobe and ffmpeg in the sandbox and reading what they
 * print. The two probes parse JSON, while the decoder works out length, pitch and peak from raw
 * samples. When a tool's result cannot be used, a test failure is recorded and nothing is
 * returned, so callers must check the optional before reading it.
 */
#include "MediaChecks.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace KorosServers {

namespace {

// Both the rate ffmpeg resamples to and the divisor that turns samples into seconds, so 144000
// samples are 3 s whatever the file's own rate.
constexpr int DecodeRate = 48000;

} // namespace

std::optional<VideoFacts> ProbeVideo(const ServerSandbox& sandbox, const std::filesystem::path& file)
{
    // -count_frames makes ffprobe read the stream through and count, so the number does not rest
    // on what the container claims.
    const auto result = sandbox.run({KOROS_SERVERS_FFPROBE, "-v", "error", "-count_frames", "-select_streams", "v:0",
                                     "-show_entries", "stream=nb_read_frames,width,height:format=duration", "-of", "json",
                                     file.string()});
    if (result.exitCode != 0) {
        ADD_FAILURE() << "ffprobe cannot read " << file << ": " << result.err;
        return std::nullopt;
    }
    // With exceptions off, bad JSON gives a discarded value, which has to be tested before any
    // lookup.
    const nlohmann::json probe = nlohmann::json::parse(result.out, nullptr, false);
    if (probe.is_discarded() || !probe.contains("streams") || probe["streams"].empty()) {
        ADD_FAILURE() << "no video stream in " << file << ": " << result.out;
        return std::nullopt;
    }
    VideoFacts facts;
    // ffprobe prints this count and the duration as strings but width and height as numbers, hence
    // the different defaults.
    facts.frames = std::strtol(probe["streams"][0].value("nb_read_frames", "0").c_str(), nullptr, 10);
    facts.seconds = std::strtod(probe["format"].value("duration", "0").c_str(), nullptr);
    facts.width = probe["streams"][0].value("width", 0);
    facts.height = probe["streams"][0].value("height", 0);
    return facts;
}

std::optional<AudioFacts> DecodeAudio(const ServerSandbox& sandbox, const std::filesystem::path& file)
{
    // One channel means the samples are not interleaved, so each one is a step in time.
    const auto result = sandbox.run({KOROS_SERVERS_FFMPEG, "-v", "error", "-i", file.string(), "-map", "0:a:0", "-ac",
                                     "1", "-ar", std::to_string(DecodeRate), "-f", "s16le", "-acodec", "pcm_s16le", "-"});
    if (result.exitCode != 0) {
        ADD_FAILURE() << "ffmpeg cannot decode the audio of " << file << ": " << result.err;
        return std::nullopt;
    }
    const std::size_t count = result.out.size() / sizeof(std::int16_t);
    AudioFacts facts;
    facts.seconds = static_cast<double>(count) / DecodeRate;
    long crossings = 0;
    std::int16_t previous = 0;
    for (std::size_t index = 0; index < count; ++index) {
        std::int16_t sample = 0;
        // Copied because the byte buffer promises no alignment for 16-bit reads.
        std::memcpy(&sample, result.out.data() + index * sizeof sample, sizeof sample);
        // Widened first, since 32768, the magnitude of the lowest sample, does not fit in 16 bits.
        facts.peak = std::max(facts.peak, std::abs(static_cast<int>(sample)));
        if (index > 0 && (previous < 0) != (sample < 0)) {
            ++crossings;
        }
        previous = sample;
    }
    // A tone crosses zero twice a period: 2640 crossings in 3 s are 440 Hz. Empty output gives 0
    // instead of a division by zero.
    facts.frequency = facts.seconds > 0 ? static_cast<double>(crossings) / 2.0 / facts.seconds : 0;
    return facts;
}

std::optional<AudioFormatFacts> ProbeAudioFormat(const ServerSandbox& sandbox, const std::filesystem::path& file)
{
    const auto result = sandbox.run({KOROS_SERVERS_FFPROBE, "-v", "error", "-select_streams", "a:0", "-show_entries",
                                     "stream=sample_rate,channels", "-of", "json", file.string()});
    const nlohmann::json probe = nlohmann::json::parse(result.out, nullptr, false);
    if (result.exitCode != 0 || probe.is_discarded() || !probe.contains("streams") || probe["streams"].empty()) {
        ADD_FAILURE() << "no audio stream ffprobe reads in " << file << ": " << result.out << result.err;
        return std::nullopt;
    }
    return AudioFormatFacts{std::atoi(probe["streams"][0].value("sample_rate", "0").c_str()),
                            probe["streams"][0].value("channels", 0)};
}

} // namespace KorosServers
