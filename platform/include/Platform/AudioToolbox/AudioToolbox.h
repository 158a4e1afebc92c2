#pragma once

#include "Platform/AudioToolbox/AudioFormat.h"
#include "Platform/AudioToolbox/CoreAudioTypes.h"
