#pragma once

#include "CaptureAVF/objc_scoped_ptr.h"

#include <Interfaces/ICaptureDevice.h>
#include <Interfaces/ICaptureSettings.h>
#include <Pellix/RefCountImpl.h>

#include <Platform/AVFoundation/AVCaptureDevice.h>

#include <cstdint>
#include <string>
#include <vector>

namespace Koros::AVF {

// The plug-in's view of one platform capture device. Immutable once built, so every operation may run
// on any thread. Owns one platform reference to the device and one handle to each of its settings.
class CaptureDevice : public virtual ICaptureDevice {
public:
    // Empty handle (and a warning) for a device with none of the video, muxed and audio media types.
    static SP<ICaptureDevice> Create(AVCaptureDevice* device);
    // What Create would find, without making the device's settings: its capture types (0, with the
    // warning, when unsupported) and the identifier GetID would give.
    static int CaptureTypeOf(AVCaptureDevice* device);
    static std::string IdOf(AVCaptureDevice* device);

    CaptureDevice(AVCaptureDevice* device, int captureType);
    ~CaptureDevice() override;

    CaptureDevice(const CaptureDevice&) = delete;
    CaptureDevice& operator=(const CaptureDevice&) = delete;

    std::int32_t AddRef() const override;
    std::int32_t GetRefCount() const override;
    std::int32_t Release() const override;

    std::string GetDisplayName() const override;
    std::string GetID() const override;
    int GetSupportedCaptureType() const override;
    std::vector<SP<ICaptureSettings>> GetAvailableSettings(int captureType) const override;
    std::string GetImplName() const override;

    // Borrowed: valid while this object lives.
    operator AVCaptureDevice*() const;

private:
    Pellix::RefCountImpl m_refCount;
    objc_scoped_ptr<AVCaptureDevice> m_device;
    int m_captureType;
    std::vector<SP<ICaptureSettings>> m_settings;
    std::string m_id;
    std::string m_displayName;
};

} // namespace Koros::AVF
