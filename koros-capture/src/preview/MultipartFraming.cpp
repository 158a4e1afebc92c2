/*
 * Builds the HTTP content type of a stream of replacing JPEG pictures and the header before each
 * one, both using the same boundary.
 */
#include "preview/MultipartFraming.h"

namespace KorosCapture {

std::string MultipartFraming::ContentType()
{
    return "multipart/x-mixed-replace; boundary=" + std::string(BOUNDARY);
}

std::string MultipartFraming::PartHeader(std::size_t pictureBytes)
{
    return "--" + std::string(BOUNDARY) + "\r\nContent-Type: image/jpeg\r\nContent-Length: " +
           std::to_string(pictureBytes) + "\r\n\r\n";
}

} // namespace KorosCapture
