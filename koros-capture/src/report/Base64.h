#pragma once

#include <string>
#include <vector>

namespace KorosCapture {

// Standard base64 with padding, for data URIs.
std::string EncodeBase64(const std::vector<unsigned char>& bytes);

} // namespace KorosCapture
