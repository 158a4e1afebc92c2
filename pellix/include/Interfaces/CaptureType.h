#pragma once

#include <Interfaces/Koros.h>

namespace Koros {

// A capture type is a bit set of these values; a query accepts an item when the two share a bit.
struct CaptureType {
    enum Values {
        CAPTURE_AUDIO = 2,
        CAPTURE_VIDEO = 4,
        CAPTURE_AUDIO_VIDEO = 6,
    };
};

} // namespace Koros
