/*
 * Turns raw bytes into base64 text in one pass: whole groups of three bytes first, then the one or
 * two left over, padded with '='.
 */
#include "report/Base64.h"

#include <cstdint>
#include <stdexcept>

namespace KorosCapture {

std::string EncodeBase64(const std::vector<unsigned char>& bytes)
{
    // The limit is 1610612733 bytes, whose text of 2147483644 characters still fits a signed
    // 32-bit length.
    if (bytes.size() > static_cast<std::size_t>((INT32_MAX - 1) / 4 * 3)) {
        throw std::length_error("too large for base64");
    }
    static constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    out.reserve((bytes.size() + 2) / 3 * 4);
    std::size_t at = 0;
    for (; at + 3 <= bytes.size(); at += 3) {
        const std::uint32_t group = (std::uint32_t{bytes[at]} << 16) | (std::uint32_t{bytes[at + 1]} << 8) | bytes[at + 2];
        for (const int shift : {18, 12, 6, 0}) {
            out += alphabet[(group >> shift) & 63];
        }
    }
    const std::size_t left = bytes.size() - at;
    if (left > 0) {
        // Missing bytes count as zero bits: the single byte "M" gives "TQ==", the two bytes "Ma"
        // give "TWE=".
        const std::uint32_t group =
            (std::uint32_t{bytes[at]} << 16) | (left == 2 ? std::uint32_t{bytes[at + 1]} << 8 : 0);
        out += alphabet[(group >> 18) & 63];
        out += alphabet[(group >> 12) & 63];
        out += left == 2 ? alphabet[(group >> 6) & 63] : '=';
        out += '=';
    }
    return out;
}

} // namespace KorosCapture
