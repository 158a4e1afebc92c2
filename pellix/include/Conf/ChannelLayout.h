/*
 * Names audio channel layouts and maps each one to its number of channels.
 */
#pragma once

#include <cstdint>

namespace Pellix::Conf {

enum ChannelLayout : std::int32_t {
    CHANNEL_LAYOUT_UNKNOWN = 0,
    CHANNEL_LAYOUT_MONO = 1,
    CHANNEL_LAYOUT_STEREO = 2,
    // The value is an identifier, not a count: 10 here yields 4 channels.
    CHANNEL_LAYOUT_QUAD = 10,
};

// 0 for CHANNEL_LAYOUT_UNKNOWN and unknown values.
constexpr std::int32_t ChannelCount(ChannelLayout layout) noexcept
{
    switch (layout) {
    case CHANNEL_LAYOUT_MONO:
        return 1;
    case CHANNEL_LAYOUT_STEREO:
        return 2;
    case CHANNEL_LAYOUT_QUAD:
        return 4;
    case CHANNEL_LAYOUT_UNKNOWN:
        break;
    }
    return 0;
}

} // namespace Pellix::Conf
