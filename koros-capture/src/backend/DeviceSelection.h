#pragma once

#include "base/FrameRateText.h"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace KorosCapture {

// A DEVICE[:INDEX] argument. Device identifiers may themselves contain ':', so the split is only a
// candidate: the catalog first looks for a device named by the whole text.
struct DeviceSelection {
    std::string text;
    // The text before the last ':', and what follows it when that is a setting index.
    std::optional<std::string> splitDevice;
    std::optional<std::size_t> splitIndex;

    static DeviceSelection Parse(std::string_view argument);
};

struct FrameSize {
    int width = 0;
    int height = 0;

    // "1280x720"; positive sizes only.
    static std::optional<FrameSize> Parse(std::string_view text);
    friend bool operator==(const FrameSize&, const FrameSize&) = default;
};

// What a video setting should be when no index names it.
struct VideoWish {
    std::optional<FrameSize> size;
    std::optional<FrameRate> rate;
};

} // namespace KorosCapture
