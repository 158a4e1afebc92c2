/*
 * Declares the AVFoundation error domain string and three of its codes, which are negative and
 * usable in constant expressions.
 */
#pragma once

#include "Platform/PlatformExport.h"

#include "Platform/Foundation/NSError.h"

extern KOROS_PLATFORM_API const char* const AVFoundationErrorDomain;

inline constexpr long AVErrorDeviceNotConnected = -11814;
inline constexpr long AVErrorDeviceLockedForConfigurationByAnotherProcess = -11817;
inline constexpr long AVErrorDeviceInUseByAnotherApplication = -11804;
