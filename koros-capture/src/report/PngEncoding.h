#pragma once

#include <Proc/IDataVideo.h>

#include <vector>

namespace KorosCapture {

// The frame (PixFmt 30) as a PNG file's bytes, without its alpha channel (captured alpha carries no
// meaning). Raises CommandFailure when the frame is not a readable BGRA picture or encoding fails.
std::vector<unsigned char> EncodePng(const Pellix::Proc::IDataVideo& frame);

} // namespace KorosCapture
