#pragma once

#include "Platform/CoreGraphics/CGBase.h"
#include "Platform/CoreGraphics/CGColorSpace.h"
#include "Platform/CoreGraphics/CGDataProvider.h"
#include "Platform/CoreGraphics/CGImage.h"
