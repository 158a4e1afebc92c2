/*
 * Carries out the public calls of a capture device on its Impl, whose changing state is guarded by
 * a mutex. Device lists come from the active DeviceSource, and media types and active values are
 * read through the SourceDevices functions. Changes run as a sequence: lockForConfiguration,
 * setters, unlockForConfiguration. The source can refuse the lock or throw from a setter's
 * approval, and it is told the outcome as a ConfigurationChange. These calls to the source are
 * made with the mutex released, so that it can read the device while handling them.
 */
#include "Platform/AVFoundation/AVCaptureDevice.h"

#include "AVCaptureDeviceImpl.h"
#include "MediaTypes.h"
#include "Platform/AVFoundation/AVError.h"
#include "Platform/AVFoundation/AVFrameRateRange.h"
#include "Platform/Foundation/NSError.h"
#include "Platform/Foundation/NSException.h"
#include "Platform/Sources/SourceDevices.h"

#include <algorithm>
#include <string>

NSString* const AVCaptureDeviceWasConnectedNotification = NSString::constant("AVCaptureDeviceWasConnectedNotification");
NSString* const AVCaptureDeviceWasDisconnectedNotification =
    NSString::constant("AVCaptureDeviceWasDisconnectedNotification");
const char* const AVFoundationErrorDomain = "AVFoundationErrorDomain";

using KorosPlatform::ConfigurationChange;
using KorosPlatform::ControlCall;
using Call = KorosPlatform::ConfigurationChange::Call;
using Outcome = KorosPlatform::ConfigurationChange::Outcome;

namespace {

// Takes the change by value so that it can fill in the device: callers name only the call, its
// outcome and its values, and the const raised objects below can be sent as they are.
void TellSource(const AVCaptureDevice& device, ConfigurationChange change)
{
    change.device = &device;
    device.impl().source->configurationDidChange(change);
}

// A duration equal to either end of a range is accepted. For a range of 1/30 to 1/5 second, 1/30
// and 1/10 pass, while 1/60 is too short. No ranges means false.
bool WithinRanges(const AVCaptureDeviceFormat* format, CMTime duration)
{
    for (auto* range : format->videoSupportedFrameRateRanges()->objectsOfType<AVFrameRateRange>()) {
        if (CMTimeCompare(range->minFrameDuration(), duration) <= 0
            && CMTimeCompare(duration, range->maxFrameDuration()) <= 0) {
            return true;
        }
    }
    return false;
}

} // namespace

// Prefers the shortest duration of at least 1/30 second, and falls back to the shortest of all.
// Minimums of 1/60 and 1/25 give 1/25; 1/60 alone gives 1/60; no ranges give kCMTimeInvalid. It
// takes no lock, because the setters call it with the mutex held.
CMTime AVCaptureDevice::Impl::defaultMinFrameDuration(const AVCaptureDeviceFormat* format)
{
    const CMTime thirtyPerSecond = CMTimeMake(1, 30);
    CMTime best = kCMTimeInvalid;
    CMTime shortest = kCMTimeInvalid;
    for (auto* range : format->videoSupportedFrameRateRanges()->objectsOfType<AVFrameRateRange>()) {
        const CMTime candidate = range->minFrameDuration();
        if (!CMTIME_IS_VALID(shortest) || CMTimeCompare(candidate, shortest) < 0) {
            shortest = candidate;
        }
        if (CMTimeCompare(candidate, thirtyPerSecond) >= 0
            && (!CMTIME_IS_VALID(best) || CMTimeCompare(candidate, best) < 0)) {
            best = candidate;
        }
    }
    return CMTIME_IS_VALID(best) ? best : shortest;
}

AVCaptureDevice::AVCaptureDevice(std::unique_ptr<Impl> impl) : m_impl(std::move(impl)) {}

AVCaptureDevice::~AVCaptureDevice() = default;

NSRef<NSArray> AVCaptureDevice::devicesWithMediaType(AVMediaType mediaType)
{
    const CMMediaType code = KorosPlatform::MediaTypeCode(mediaType);
    std::vector<NSObject*> matching;
    // Owns the devices while matching points to them; it has to outlive the building of the array.
    auto present = KorosPlatform::DeviceSource::active().presentDevices();
    for (auto& device : present) {
        if (code != 0 && KorosPlatform::DeviceHasMediaType(device, code)) {
            matching.push_back(device.get());
        }
    }
    return NSArray::arrayWithVector(matching);
}

NSRef<NSArray> AVCaptureDevice::devices()
{
    std::vector<NSObject*> all;
    auto present = KorosPlatform::DeviceSource::active().presentDevices();
    for (auto& device : present) {
        all.push_back(device.get());
    }
    return NSArray::arrayWithVector(all);
}

// Returns the first present device with an equal ID, else null. A device that the source no longer
// lists is not found, even if a caller still holds it.
NSRef<AVCaptureDevice> AVCaptureDevice::deviceWithUniqueID(const NSString* uniqueID)
{
    for (auto& device : KorosPlatform::DeviceSource::active().presentDevices()) {
        if (device->uniqueID()->isEqualToString(uniqueID)) {
            return device;
        }
    }
    return nullptr;
}

bool AVCaptureDevice::hasMediaType(AVMediaType mediaType) const
{
    const CMMediaType code = KorosPlatform::MediaTypeCode(mediaType);
    return code != 0 && KorosPlatform::DeviceHasMediaType(this, code);
}

// Read without the mutex, as are the ID and the name: no method here replaces them.
NSArray* AVCaptureDevice::formats() const
{
    return m_impl->formats.get();
}

NSString* AVCaptureDevice::uniqueID() const
{
    return m_impl->uniqueID.get();
}

NSString* AVCaptureDevice::localizedName() const
{
    return m_impl->localizedName.get();
}

bool AVCaptureDevice::isConnected() const
{
    std::lock_guard lock(m_impl->mutex);
    return m_impl->connected;
}

// Each granted call adds one to the lock count and has to be balanced by an unlock. The source is
// told of refusals as well as grants.
bool AVCaptureDevice::lockForConfiguration(NSError** error)
{
    // The connection test comes first, so approve is not called for a disconnected device.
    bool granted = isConnected() && m_impl->source->approve(ControlCall::LockForConfiguration, this);
    if (granted) {
        std::lock_guard lock(m_impl->mutex);
        ++m_impl->lockCount;
    }
    TellSource(*this, {.call = Call::LockForConfiguration, .outcome = granted ? Outcome::Done : Outcome::Refused});
    if (!granted && error) {
        *error = NSError::errorWithDomain(AVFoundationErrorDomain,
                                          isConnected() ? AVErrorDeviceLockedForConfigurationByAnotherProcess
                                                        : AVErrorDeviceNotConnected,
                                          "The device could not be locked for configuration")
                     .detach();
    }
    return granted;
}

// Only the unlock that brings the count to zero announces the new configuration, so nested locks
// give one announcement. An unlock at zero changes nothing and is reported as Unbalanced.
void AVCaptureDevice::unlockForConfiguration()
{
    bool wasLocked = false;
    bool released = false;
    {
        std::lock_guard lock(m_impl->mutex);
        if (m_impl->lockCount > 0) {
            --m_impl->lockCount;
            wasLocked = true;
            released = m_impl->lockCount == 0;
        }
    }
    // Reported before deviceConfigurationDidChange, so the source sees the unlock first and then
    // its effect.
    TellSource(*this, {.call = Call::UnlockForConfiguration, .outcome = wasLocked ? Outcome::Done : Outcome::Unbalanced});
    if (released) {
        m_impl->source->deviceConfigurationDidChange(this);
    }
}

bool AVCaptureDevice::isLockedForConfiguration() const
{
    std::lock_guard lock(m_impl->mutex);
    return m_impl->lockCount > 0;
}

// Needs a held configuration lock and a format from the device's own list. Whatever the failure,
// the source is told Raised and the active formats stay unchanged.
void AVCaptureDevice::setActiveFormat(AVCaptureDeviceFormat* format)
{
    const ConfigurationChange raised{.call = Call::SetActiveFormat, .outcome = Outcome::Raised, .format = format};
    // Does not return, since raise throws. Inside the locked block below, the mutex is released
    // before each call.
    auto fail = [&](const char* name, const char* reason) {
        TellSource(*this, raised);
        NSException::raise(name, reason);
    };
    try {
        // The result is not used: a source stops the change by throwing.
        m_impl->source->approve(ControlCall::SetActiveFormat, this);
    } catch (const NSException&) {
        TellSource(*this, raised);
        throw;
    }
    if (!format || !m_impl->formats->containsObject(format)) {
        fail(NSInvalidArgumentException, "setActiveFormat: the format is not one of the device's formats");
    }
    const CMMediaType type = CMFormatDescriptionGetMediaType(format->formatDescription());
    {
        // The lock count is checked and the format stored under one lock, so an unlock on another
        // thread cannot come in between.
        std::unique_lock lock(m_impl->mutex);
        if (m_impl->lockCount == 0) {
            lock.unlock();
            fail(NSGenericException, "setActiveFormat: may not be called without first calling lockForConfiguration");
        }
        m_impl->activeFormats[type] = format;
        if (type == kCMMediaType_Video) {
            // A duration chosen for the old format may not fit the new one, so the default of the
            // new format replaces it. Callers who want another duration set it after the format.
            m_impl->minFrameDuration = Impl::defaultMinFrameDuration(format);
        }
    }
    TellSource(*this, {.call = Call::SetActiveFormat, .format = format});
}

// The order of preference follows the media types: a device with only audio media gives its audio
// format even when a video format is active too. A type without an active format is skipped; null
// means that none is active.
AVCaptureDeviceFormat* AVCaptureDevice::activeFormat() const
{
    std::lock_guard lock(m_impl->mutex);
    const bool visual = std::any_of(m_impl->mediaTypes.begin(), m_impl->mediaTypes.end(), [](CMMediaType type) {
        return type == kCMMediaType_Video || type == kCMMediaType_Muxed;
    });
    for (CMMediaType type : visual ? std::vector<CMMediaType>{kCMMediaType_Video, kCMMediaType_Muxed, kCMMediaType_Audio}
                                   : std::vector<CMMediaType>{kCMMediaType_Audio, kCMMediaType_Video, kCMMediaType_Muxed}) {
        auto found = m_impl->activeFormats.find(type);
        if (found != m_impl->activeFormats.end()) {
            return found->second;
        }
    }
    return nullptr;
}

AVCaptureDeviceFormat* AVCaptureDevice::activeFormatForMediaType(AVMediaType mediaType) const
{
    return KorosPlatform::DeviceActiveFormat(this, KorosPlatform::MediaTypeCode(mediaType));
}

// Applies to the active video format, so that format has to be chosen first. With a range of 1/60
// to 1/15, 1/30 is stored and 1/120 raises; an invalid time restores the default.
void AVCaptureDevice::setActiveVideoMinFrameDuration(CMTime duration)
{
    const ConfigurationChange raised{
        .call = Call::SetActiveVideoMinFrameDuration, .outcome = Outcome::Raised, .duration = duration};
    auto fail = [&](const char* name, const char* reason) {
        TellSource(*this, raised);
        NSException::raise(name, reason);
    };
    try {
        m_impl->source->approve(ControlCall::SetActiveVideoMinFrameDuration, this);
    } catch (const NSException&) {
        TellSource(*this, raised);
        throw;
    }
    {
        std::unique_lock lock(m_impl->mutex);
        if (m_impl->lockCount == 0) {
            lock.unlock();
            fail(NSGenericException,
                 "setActiveVideoMinFrameDuration: may not be called without first calling lockForConfiguration");
        }
        // Looked up under the same lock as the store below, so the duration is checked against the
        // format that it will apply to.
        auto video = m_impl->activeFormats.find(kCMMediaType_Video);
        if (video == m_impl->activeFormats.end()) {
            lock.unlock();
            fail(NSInvalidArgumentException, "setActiveVideoMinFrameDuration: the device has no active video format");
        }
        if (!CMTIME_IS_VALID(duration)) {
            m_impl->minFrameDuration = Impl::defaultMinFrameDuration(video->second);
        } else if (WithinRanges(video->second, duration)) {
            m_impl->minFrameDuration = duration;
        } else {
            lock.unlock();
            fail(NSInvalidArgumentException,
                 "setActiveVideoMinFrameDuration: the duration is outside the active format's frame rate ranges");
        }
    }
    // Carries the duration as requested; after a reset it is the invalid time, and
    // activeVideoMinFrameDuration gives the one in use.
    TellSource(*this, {.call = Call::SetActiveVideoMinFrameDuration, .duration = duration});
}

CMTime AVCaptureDevice::activeVideoMinFrameDuration() const
{
    return KorosPlatform::DeviceActiveMinFrameDuration(this);
}
