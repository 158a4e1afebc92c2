#include "report/Base64.h"

extern "C" {
#include <libavutil/base64.h>
}

#include <cstdint>
#include <stdexcept>

namespace KorosCapture {

std::string EncodeBase64(const std::vector<unsigned char>& bytes)
{
    if (bytes.size() > static_cast<std::size_t>((INT32_MAX - 1) / 4 * 3)) {
        throw std::length_error("too large for base64");
    }
    std::string out(static_cast<std::size_t>(AV_BASE64_SIZE(bytes.size())), '\0');
    if (av_base64_encode(out.data(), static_cast<int>(out.size()), bytes.data(), static_cast<int>(bytes.size())) ==
        nullptr) {
        throw std::length_error("base64 encoding failed");
    }
    out.resize(out.find('\0'));
    return out;
}

} // namespace KorosCapture
