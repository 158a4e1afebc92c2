#pragma once

#include "Platform/PlatformExport.h"

#include "Platform/CoreMedia/CMTime.h"
#include "Platform/Foundation/NSObject.h"

// Frame rates a video format supports, from the longest frame duration to the shortest.
class KOROS_PLATFORM_API AVFrameRateRange : public NSObject {
public:
    // +1.
    static AVFrameRateRange* create(CMTime minFrameDuration, CMTime maxFrameDuration);

    CMTime minFrameDuration() const { return m_minFrameDuration; }
    CMTime maxFrameDuration() const { return m_maxFrameDuration; }
    double minFrameRate() const;
    double maxFrameRate() const;

private:
    AVFrameRateRange(CMTime minFrameDuration, CMTime maxFrameDuration);
    ~AVFrameRateRange() override = default;

    CMTime m_minFrameDuration;
    CMTime m_maxFrameDuration;
};
