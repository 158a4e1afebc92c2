#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace KorosCapture {

// The command someone probably meant by `typed`: of the commands it begins (all of them when it begins
// none) the nearest by edit distance, if that is close enough to be a typo; none when nothing is near or
// two are equally near.
std::optional<std::string> SuggestCommand(std::string_view typed, const std::vector<std::string>& commands);

} // namespace KorosCapture
