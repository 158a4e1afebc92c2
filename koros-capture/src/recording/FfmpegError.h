#pragma once

#include <string>

namespace KorosCapture {

// FFmpeg's own text for one of its negative error codes.
std::string FfmpegErrorText(int error);

} // namespace KorosCapture
