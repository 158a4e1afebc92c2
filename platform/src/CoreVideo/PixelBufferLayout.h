#pragma once

#include "Platform/CoreFoundation/CFBase.h"

#include <cstddef>

namespace KorosPlatform {

// The layout of the bytes a buffer owns: rows of width x bytes per pixel rounded up to 16 bytes.
// False when the size is empty or does not fit a size_t.
bool OwnedPixelLayout(std::size_t width, std::size_t height, OSType format, std::size_t* bytesPerRow,
                      std::size_t* dataSize);

} // namespace KorosPlatform
