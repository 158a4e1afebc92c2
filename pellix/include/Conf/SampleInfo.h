#pragma once

#include <Conf/SampleFormats.h>

#include <cstdint>

namespace Pellix::Conf {

// Describes interleaved audio bytes; bytesPerSample is the size of one sample of one channel.
struct SampleInfo {
    std::int32_t sampleRate = 0;
    std::int32_t channels = 0;
    SampleFormats format = SAMPLE_FMT_NONE;
    std::int32_t bytesPerSample = 0;

    bool operator==(const SampleInfo&) const = default;
};

} // namespace Pellix::Conf
