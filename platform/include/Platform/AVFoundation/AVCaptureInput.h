#pragma once

#include "Platform/PlatformExport.h"

#include "Platform/Foundation/NSObject.h"

// Something a session captures from.
class KOROS_PLATFORM_API AVCaptureInput : public NSObject {
protected:
    AVCaptureInput() = default;
    ~AVCaptureInput() override = default;
};
