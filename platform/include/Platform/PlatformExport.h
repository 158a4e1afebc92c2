#pragma once

// libkoros_platform is built with hidden visibility: it exports what carries KOROS_PLATFORM_API, the
// public API (the device-source API under Platform/Sources/ among it). A private class nested in a
// public one carries KOROS_PLATFORM_PRIVATE, since it would share its enclosing class's visibility.
#define KOROS_PLATFORM_API __attribute__((visibility("default")))
#define KOROS_PLATFORM_PRIVATE __attribute__((visibility("hidden")))
