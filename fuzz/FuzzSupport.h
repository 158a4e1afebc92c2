#pragma once

#include <Platform/CoreMedia/CMTime.h>

#include <fuzzer/FuzzedDataProvider.h>

namespace KorosFuzz {

// Sends glog nowhere: every iteration may write expected error lines.
void QuietLogging();

// A time as the platform may hand it over: ordinary, zero, negative, huge, invalid (a NaN in seconds),
// positive or negative infinity, indefinite, or with a zero or negative timescale.
CMTime ConsumeTime(FuzzedDataProvider& input);

// A broken promise the sanitizers cannot see: reported like a crash, with what went wrong.
[[noreturn]] void Finding(const char* what);

} // namespace KorosFuzz
