#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace KorosPlatform {

// A continuous sine tone as interleaved signed 16-bit or 32-bit float samples; the phase carries
// over from one buffer to the next. Used by one capture thread at a time.
class ToneGenerator {
public:
    ToneGenerator(double sampleRate, std::uint32_t channels, double frequency = 440.0);

    // frames x channels samples, little-endian.
    std::vector<std::uint8_t> nextInt16(std::size_t frames);
    std::vector<std::uint8_t> nextFloat32(std::size_t frames);

private:
    double nextSample();

    double m_sampleRate;
    std::uint32_t m_channels;
    double m_frequency;
    double m_phase = 0;
};

} // namespace KorosPlatform
