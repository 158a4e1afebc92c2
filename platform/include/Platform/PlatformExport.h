#pragma once

// libkoros_platform is built with hidden visibility: it exports what carries KOROS_PLATFORM_API (the
// public API) and KOROS_PLATFORM_SOURCE_API (what a device source built outside it registers and
// makes devices with). A private class nested in a public one carries KOROS_PLATFORM_PRIVATE, since it
// would share its enclosing class's visibility.
#define KOROS_PLATFORM_API __attribute__((visibility("default")))
#define KOROS_PLATFORM_SOURCE_API __attribute__((visibility("default")))
#define KOROS_PLATFORM_PRIVATE __attribute__((visibility("hidden")))
