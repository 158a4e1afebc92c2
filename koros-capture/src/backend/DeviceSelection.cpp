#include "backend/DeviceSelection.h"

#include <charconv>

namespace KorosCapture {

DeviceSelection DeviceSelection::Parse(std::string_view argument)
{
    DeviceSelection selection;
    selection.text = std::string(argument);
    const std::size_t colon = argument.rfind(':');
    if (colon == std::string_view::npos || colon == 0) {
        return selection;
    }
    const std::string_view digits = argument.substr(colon + 1);
    std::size_t index = 0;
    const char* const end = digits.data() + digits.size();
    const auto [ptr, error] = std::from_chars(digits.data(), end, index);
    if (digits.empty() || error != std::errc() || ptr != end) {
        return selection;
    }
    selection.splitDevice = std::string(argument.substr(0, colon));
    selection.splitIndex = index;
    return selection;
}

} // namespace KorosCapture
