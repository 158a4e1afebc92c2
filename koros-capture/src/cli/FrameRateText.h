#pragma once

#include <boost/rational.hpp>

#include <optional>
#include <string>
#include <string_view>

namespace KorosCapture {

// Frame rates in frames per second, written "n/d" as the back end reports them.
using FrameRate = boost::rational<long long>;

// "n/d" or a whole number; positive values only. Reduced to lowest terms.
std::optional<FrameRate> ParseFrameRate(std::string_view text);

std::string FormatFrameRate(const FrameRate& rate);

} // namespace KorosCapture
