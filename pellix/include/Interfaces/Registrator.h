#pragma once

#include <Interfaces/ICaptureRegistry.h>
#include <Interfaces/Koros.h>

namespace Koros {

// The one entry a back-end library exports, under the undecorated name REGISTRATOR_SYMBOL_NAME.
using RegistratorFunction = void (*)(ICaptureRegistry*);

inline constexpr const char* REGISTRATOR_SYMBOL_NAME = "Registrator";

} // namespace Koros
