#pragma once

#include "Platform/CoreMedia/CMBlockBuffer.h"
#include "Platform/CoreMedia/CMFormatDescription.h"
#include "Platform/CoreMedia/CMSampleBuffer.h"
#include "Platform/CoreMedia/CMTime.h"
