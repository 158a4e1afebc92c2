/*
 * Renders a sine wave into byte buffers, stepping the phase once per frame and copying that
 * frame's sample to each channel. Both output formats advance the same phase, so consecutive calls
 * join without a jump.
 */
#include "ToneGenerator.h"

#include <cmath>
#include <cstring>
#include <numbers>

namespace KorosPlatform {

namespace {

// A quarter of full scale: 16-bit samples peak at 0.25 x 32767, rounded to 8192.
constexpr double Amplitude = 0.25;

} // namespace

// A rate that is not above zero becomes 48000, because nextSample divides by it.
ToneGenerator::ToneGenerator(double sampleRate, std::uint32_t channels, double frequency)
    : m_sampleRate(sampleRate > 0 ? sampleRate : 48000), m_channels(channels > 0 ? channels : 1), m_frequency(frequency)
{
}

double ToneGenerator::nextSample()
{
    const double value = Amplitude * std::sin(m_phase);
    m_phase += 2 * std::numbers::pi * m_frequency / m_sampleRate;
    // One subtraction is enough while the frequency does not exceed the sample rate, as a step is
    // then at most one turn.
    if (m_phase > 2 * std::numbers::pi) {
        m_phase -= 2 * std::numbers::pi;
    }
    return value;
}

std::vector<std::uint8_t> ToneGenerator::nextInt16(std::size_t frames)
{
    std::vector<std::uint8_t> bytes(frames * m_channels * sizeof(std::int16_t));
    for (std::size_t frame = 0; frame < frames; ++frame) {
        const auto sample = static_cast<std::int16_t>(std::lround(nextSample() * 32767.0));
        for (std::uint32_t channel = 0; channel < m_channels; ++channel) {
            std::memcpy(bytes.data() + (frame * m_channels + channel) * sizeof sample, &sample, sizeof sample);
        }
    }
    return bytes;
}

std::vector<std::uint8_t> ToneGenerator::nextFloat32(std::size_t frames)
{
    std::vector<std::uint8_t> bytes(frames * m_channels * sizeof(float));
    for (std::size_t frame = 0; frame < frames; ++frame) {
        const auto sample = static_cast<float>(nextSample());
        for (std::uint32_t channel = 0; channel < m_channels; ++channel) {
            std::memcpy(bytes.data() + (frame * m_channels + channel) * sizeof sample, &sample, sizeof sample);
        }
    }
    return bytes;
}

} // namespace KorosPlatform
