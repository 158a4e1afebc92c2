#pragma once

#include <cstdint>

namespace Pellix::Conf {

// Interleaved PCM sample formats.
enum SampleFormats : std::int32_t {
    SAMPLE_FMT_NONE = -1, // unknown or compressed
    SAMPLE_FMT_U8 = 1,
    SAMPLE_FMT_S8 = 2,
    SAMPLE_FMT_S16 = 3,
    SAMPLE_FMT_S32 = 4,
    SAMPLE_FMT_FLT = 5,
    SAMPLE_FMT_DBL = 6,
};

// Bytes of one sample of one channel; 0 for SAMPLE_FMT_NONE and unknown values.
constexpr std::int32_t BytesPerSample(SampleFormats format) noexcept
{
    switch (format) {
    case SAMPLE_FMT_U8:
    case SAMPLE_FMT_S8:
        return 1;
    case SAMPLE_FMT_S16:
        return 2;
    case SAMPLE_FMT_S32:
    case SAMPLE_FMT_FLT:
        return 4;
    case SAMPLE_FMT_DBL:
        return 8;
    case SAMPLE_FMT_NONE:
        break;
    }
    return 0;
}

} // namespace Pellix::Conf
