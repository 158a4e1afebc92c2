/*
 * Turns an FFmpeg error code into text, falling back to the bare number when av_strerror has no
 * description for it.
 */
#include "recording/FfmpegError.h"

extern "C" {
#include <libavutil/error.h>
}

#include <array>

namespace KorosCapture {

std::string FfmpegErrorText(int error)
{
    std::array<char, AV_ERROR_MAX_STRING_SIZE> text{};
    if (av_strerror(error, text.data(), text.size()) < 0) {
        return "error " + std::to_string(error);
    }
    return text.data();
}

} // namespace KorosCapture
