#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace KorosCapture {

// A DEVICE[:INDEX] argument. Device identifiers may themselves contain ':', so the split is only a
// candidate: the catalog first looks for a device named by the whole text.
struct DeviceSelection {
    std::string text;
    // The text before the last ':' when what follows it is a setting index.
    std::optional<std::string> splitDevice;
    std::optional<std::size_t> splitIndex;

    static DeviceSelection Parse(std::string_view argument);
};

} // namespace KorosCapture
