/*
 * Turns a platform device into a reference-counted plug-in object. Types, settings, identifier and
 * name are read once during creation, so the getters answer from stored members without asking the
 * platform again. Creation classifies the device first and constructs only when a type was found.
 * Classification and identifier lookup also work alone, which lets the device monitor match
 * devices without building their settings.
 */
#include "CaptureAVF/CaptureDevices/CaptureDevice.h"

#include "CaptureAVF/CaptureSettings/CaptureSettingsFactory.h"

#include <Interfaces/CaptureType.h>
#include <Proc/ImplNames.h>

#include <Platform/AVFoundation/AVMediaType.h>
#include <Platform/Foundation/NSString.h>

#include <glog/logging.h>

namespace Koros::AVF {

namespace {

// A device that reports no identifier or name gets an empty one rather than a crash.
std::string CopyUTF8(const NSString* text)
{
    if (text == nullptr) {
        return {};
    }
    const char* utf8 = text->UTF8String();
    // Constructing a std::string from a null pointer is undefined, so a failed conversion becomes
    // an empty string.
    return utf8 != nullptr ? std::string(utf8) : std::string();
}

} // namespace

SP<ICaptureDevice> CaptureDevice::Create(AVCaptureDevice* device)
{
    const int captureType = CaptureTypeOf(device);
    if (captureType == 0) {
        return {};
    }
    return SP<ICaptureDevice>(new CaptureDevice(device, captureType));
}

int CaptureDevice::CaptureTypeOf(AVCaptureDevice* device)
{
    int captureType = 0;
    // A nil device has no media type at all, so it takes the unsupported path below.
    if (device != nullptr) {
        if (device->hasMediaType(AVMediaTypeVideo)) {
            captureType |= CaptureType::CAPTURE_VIDEO;
        }
        if (device->hasMediaType(AVMediaTypeMuxed)) {
            captureType |= CaptureType::CAPTURE_AUDIO_VIDEO;
        }
        if (device->hasMediaType(AVMediaTypeAudio)) {
            captureType |= CaptureType::CAPTURE_AUDIO;
        }
    }
    if (captureType == 0) {
        LOG(WARNING) << "AVF device with unsupported media type";
    }
    return captureType;
}

std::string CaptureDevice::IdOf(AVCaptureDevice* device)
{
    // Must read the same property as the constructor does for m_id, because
    // DeviceMonitor::reconcile compares this result with GetID. The device must not be null.
    return CopyUTF8(device->uniqueID());
}

// Needs a non-null device, which Create ensures by rejecting type 0. The later initializers read
// through m_device, so it must stay declared before them.
CaptureDevice::CaptureDevice(AVCaptureDevice* device, int captureType)
    : m_device(static_cast<AVCaptureDevice*>(device->retain()))
    , m_captureType(captureType)
    , m_settings(CaptureSettingsFactory::Create(m_device.get()->formats()))
    , m_id(CopyUTF8(m_device.get()->uniqueID()))
    , m_displayName(CopyUTF8(m_device.get()->localizedName()))
{
}

CaptureDevice::~CaptureDevice() = default;

std::int32_t CaptureDevice::AddRef() const
{
    return m_refCount.AddRefImpl();
}

std::int32_t CaptureDevice::GetRefCount() const
{
    return m_refCount.GetRefCountImpl();
}

std::int32_t CaptureDevice::Release() const
{
    const std::int32_t remaining = m_refCount.ReleaseImpl();
    if (remaining == 0) {
        delete this;
    }
    // Returns the local copy, since the object and its counter may already be gone.
    return remaining;
}

std::string CaptureDevice::GetDisplayName() const
{
    return m_displayName;
}

std::string CaptureDevice::GetID() const
{
    return m_id;
}

int CaptureDevice::GetSupportedCaptureType() const
{
    return m_captureType;
}

std::vector<SP<ICaptureSettings>> CaptureDevice::GetAvailableSettings(int captureType) const
{
    std::vector<SP<ICaptureSettings>> available;
    for (const SP<ICaptureSettings>& settings : m_settings) {
        // One shared bit is enough, so a mask of 0 matches nothing and gives an empty list.
        if ((settings->GetSupportedCaptureType() & captureType) != 0) {
            available.push_back(settings);
        }
    }
    return available;
}

std::string CaptureDevice::GetImplName() const
{
    return Proc::ImplNames::AV_FOUNDATION;
}

CaptureDevice::operator AVCaptureDevice*() const
{
    return m_device.get();
}

} // namespace Koros::AVF
