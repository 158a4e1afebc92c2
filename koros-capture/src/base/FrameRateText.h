#pragma once

#include <boost/rational.hpp>

#include <optional>
#include <string>
#include <string_view>

namespace KorosCapture {

// Frame rates in frames per second, written "n/d" as the back end reports them.
using FrameRate = boost::rational<long long>;

// A rate as people write it: "30", "29.97", "30000/1001" or a name such as "ntsc" or "pal" (FFmpeg's
// av_parse_video_rate). Positive values only; reduced to lowest terms.
std::optional<FrameRate> ParseFrameRate(std::string_view text);

// "n/d", as JSON has it.
std::string FormatFrameRate(const FrameRate& rate);

// For people: "30" for a whole rate, else up to three decimals and the fraction, "29.97 (30000/1001)".
std::string DescribeFrameRate(const FrameRate& rate);

} // namespace KorosCapture
