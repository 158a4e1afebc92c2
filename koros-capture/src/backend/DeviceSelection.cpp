/*
 * Splits command line text into a device with an optional setting index, and into a frame size.
 * Neither parser throws on malformed text: a selection keeps the whole text and leaves out the
 * parts it cannot read, a size comes back empty.
 */
#include "backend/DeviceSelection.h"

#include <charconv>

namespace KorosCapture {

DeviceSelection DeviceSelection::Parse(std::string_view argument)
{
    DeviceSelection selection;
    selection.text = std::string(argument);
    // The last colon counts: "usb:1:2" splits into "usb:1" and index 2. A leading colon leaves no
    // device part, so ":3" is not split.
    const std::size_t colon = argument.rfind(':');
    if (colon == std::string_view::npos || colon == 0) {
        return selection;
    }
    selection.splitDevice = std::string(argument.substr(0, colon));
    const std::string_view digits = argument.substr(colon + 1);
    std::size_t index = 0;
    const char* const end = digits.data() + digits.size();
    const auto [ptr, error] = std::from_chars(digits.data(), end, index);
    // For "cam:", "cam:2x" or a number too large for size_t, splitDevice stays set without an
    // index, which lets DeviceCatalog::Choose tell a bad index from an unknown device.
    if (digits.empty() || error != std::errc() || ptr != end) {
        return selection;
    }
    selection.splitIndex = index;
    return selection;
}

std::optional<FrameSize> FrameSize::Parse(std::string_view text)
{
    const std::size_t x = text.find_first_of("xX");
    if (x == std::string_view::npos) {
        return std::nullopt;
    }
    FrameSize size;
    const auto parse = [](std::string_view digits, int& value) {
        const char* const end = digits.data() + digits.size();
        const auto [ptr, error] = std::from_chars(digits.data(), end, value);
        // The number must fill its part, so "1280x720x2" fails at the second x. Negative numbers
        // parse as int and are refused by the last test.
        return !digits.empty() && error == std::errc() && ptr == end && value > 0;
    };
    if (!parse(text.substr(0, x), size.width) || !parse(text.substr(x + 1), size.height)) {
        return std::nullopt;
    }
    return size;
}

} // namespace KorosCapture
