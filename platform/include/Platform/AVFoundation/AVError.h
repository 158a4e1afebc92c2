#pragma once

#include "Platform/Foundation/NSError.h"

extern const char* const AVFoundationErrorDomain;

inline constexpr long AVErrorDeviceNotConnected = -11814;
inline constexpr long AVErrorDeviceLockedForConfigurationByAnotherProcess = -11817;
inline constexpr long AVErrorDeviceInUseByAnotherApplication = -11804;
