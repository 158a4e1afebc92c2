#pragma once

#include "Platform/CoreVideo/CVImageBuffer.h"
#include "Platform/CoreVideo/CVPixelBuffer.h"
#include "Platform/CoreVideo/CVPixelBufferPool.h"
