/*
 * Answers every query with zeros, without contacting any PulseAudio server.
 */
#include "PulseSourceFormat.h"

namespace KorosPlatform {

NativeAudioFormat PulseSourceFormat::of(const std::string& /*sourceName*/)
{
    return {};
}

} // namespace KorosPlatform
