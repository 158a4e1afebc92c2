#pragma once

#include "../CapsFormatMapping.h"

#include <string>

namespace KorosPlatform {

// The rate and channel count of a PulseAudio source, asked of the default server (as GStreamer's Pulse
// provider connects to it): the provider's caps give ranges only.
// Zeros when the server does not answer within Timeout or has no such source; built without libpulse,
// always zeros. Blocks the calling thread for the round trip.
class PulseSourceFormat {
public:
    static constexpr int TimeoutMilliseconds = 1000;

    static NativeAudioFormat of(const std::string& sourceName);
};

} // namespace KorosPlatform
