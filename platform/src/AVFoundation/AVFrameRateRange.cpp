/*
 * Stores a frame rate range as two durations and derives the rates as reciprocals, so the longest
 * duration gives the lowest rate: 1/15 second means 15 frames per second.
 */
#include "Platform/AVFoundation/AVFrameRateRange.h"

AVFrameRateRange::AVFrameRateRange(CMTime minFrameDuration, CMTime maxFrameDuration)
    : m_minFrameDuration(minFrameDuration), m_maxFrameDuration(maxFrameDuration)
{
}

AVFrameRateRange* AVFrameRateRange::create(CMTime minFrameDuration, CMTime maxFrameDuration)
{
    return new AVFrameRateRange(minFrameDuration, maxFrameDuration);
}

double AVFrameRateRange::minFrameRate() const
{
    return 1.0 / CMTimeGetSeconds(m_maxFrameDuration);
}

double AVFrameRateRange::maxFrameRate() const
{
    return 1.0 / CMTimeGetSeconds(m_minFrameDuration);
}
