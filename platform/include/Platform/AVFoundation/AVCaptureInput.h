#pragma once

#include "Platform/Foundation/NSObject.h"

// Something a session captures from.
class AVCaptureInput : public NSObject {
protected:
    AVCaptureInput() = default;
    ~AVCaptureInput() override = default;
};
