#pragma once

#include <Interfaces/ICaptureSettings.h>
#include <Interfaces/IVideoCaptureSettings.h>

#include <Platform/Foundation/NSArray.h>

#include <vector>

namespace Koros::AVF {

// Turns a device's formats into settings: video settings first, sorted and without duplicates, then
// audio settings in the order of their formats.
class CaptureSettingsFactory {
public:
    static std::vector<SP<ICaptureSettings>> Create(NSArray* formats);
};

// Sorts by width, height and highest frame rate, all descending, then drops each setting whose frame
// description equals that of the last one kept. A setting without frame rates ranks below every setting
// of the same size that has some.
void RemoveDuplicates(std::vector<SP<IVideoCaptureSettings>>& settings);

} // namespace Koros::AVF
