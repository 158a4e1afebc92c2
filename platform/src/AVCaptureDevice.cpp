/*
 * Implements a capture device whose state sits in one Impl: its identity and formats are set in
 * make, while media types, active formats, min frame duration, lock count and connected flag are
 * read and changed under the Impl's mutex. Device lists come from the active DeviceSource. The
 * source is asked before a lock or a setter takes effect, and receives a record of the outcome. A
 * caller takes lockForConfiguration, calls the setters, then unlockForConfiguration; a setter
 * raises an NSException while the lock count is zero. The source is called with the mutex
 * released, so it can read the device from inside the call.
 */
#include "Platform/AVFoundation/AVCaptureDevice.h"

#include "AVCaptureDeviceImpl.h"
#include "Platform/Simulated/Simulation.h"
#include "MediaTypes.h"
#include "Platform/AVFoundation/AVError.h"
#include "Platform/AVFoundation/AVFrameRateRange.h"
#include "Platform/Foundation/NSError.h"
#include "Platform/Foundation/NSException.h"

#include <algorithm>
#include <string>

// The device source posts these; only the names are defined here.
NSString* const AVCaptureDeviceWasConnectedNotification = NSString::constant("AVCaptureDeviceWasConnectedNotification");
NSString* const AVCaptureDeviceWasDisconnectedNotification =
    NSString::constant("AVCaptureDeviceWasDisconnectedNotification");
const char* const AVFoundationErrorDomain = "AVFoundationErrorDomain";

using KorosPlatform::ConfigurationCall;
using KorosPlatform::ControlCall;

namespace {

// The text recorded for a successful setActiveFormat: the media type code, then the dimensions for
// video (" 1280x720"), or the rate and channels when there is an audio stream description (" 48000
// Hz 2 ch"). Other formats give the code alone.
std::string DescribeFormat(const AVCaptureDeviceFormat* format)
{
    CMFormatDescriptionRef description = format->formatDescription();
    const CMMediaType type = CMFormatDescriptionGetMediaType(description);
    std::string text = KorosPlatform::FourCCText(type);
    if (type == kCMMediaType_Video) {
        const CMVideoDimensions size = CMVideoFormatDescriptionGetDimensions(description);
        text += " " + std::to_string(size.width) + "x" + std::to_string(size.height);
    } else if (const AudioStreamBasicDescription* asbd = CMAudioFormatDescriptionGetStreamBasicDescription(description)) {
        // The cast drops the decimals that std::to_string would print for a floating-point rate:
        // 44100, not 44100.000000.
        text += " " + std::to_string(static_cast<long long>(asbd->mSampleRate)) + " Hz "
            + std::to_string(asbd->mChannelsPerFrame) + " ch";
    }
    return text;
}

// Both ends of a range count as inside. With a range of 1/60 to 1/15 second, 1/60 and 1/30 pass
// and 1/120 fails. A format without ranges accepts no duration.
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

// Fills the Impl before the device exists, so nothing else can see it yet and the mutex is not
// needed.
NSRef<AVCaptureDevice> AVCaptureDevice::Impl::make(KorosPlatform::DeviceSource* source, const std::string& uniqueID,
                                                   const std::string& localizedName,
                                                   std::vector<CMMediaType> mediaTypes, NSRef<NSArray> formats,
                                                   std::shared_ptr<KorosPlatform::DeviceSourceData> sourceData)
{
    auto impl = std::make_unique<Impl>();
    impl->source = source;
    impl->uniqueID = NSString::stringWithStdString(uniqueID);
    impl->localizedName = NSString::stringWithStdString(localizedName);
    // A null array becomes an empty one, so the loop below and containsObject in setActiveFormat
    // need no null check.
    impl->formats = formats ? formats : NSArray::array();
    impl->sourceData = std::move(sourceData);
    impl->mediaTypes = std::move(mediaTypes);
    for (auto* format : impl->formats->objectsOfType<AVCaptureDeviceFormat>()) {
        // emplace leaves an existing key alone, so the first format of each media type stays
        // active: with 640x480 listed before 1280x720, 640x480 is active.
        impl->activeFormats.emplace(CMFormatDescriptionGetMediaType(format->formatDescription()), format);
    }
    // Without a video format the min frame duration keeps its initial value.
    auto video = impl->activeFormats.find(kCMMediaType_Video);
    if (video != impl->activeFormats.end()) {
        impl->minFrameDuration = defaultMinFrameDuration(video->second);
    }
    return NSRef<AVCaptureDevice>::adopt(new AVCaptureDevice(std::move(impl)));
}

// Takes no lock, so the setters can call it while they hold the mutex. Ranges with shortest
// durations 1/60, 1/30 and 1/15 give 1/30. With only 1/120 and 1/60, none is slow enough and the
// result is 1/120. A format without ranges gives kCMTimeInvalid.
CMTime AVCaptureDevice::Impl::defaultMinFrameDuration(const AVCaptureDeviceFormat* format)
{
    // The shortest duration not faster than 30 frames per second, else the shortest there is.
    const CMTime thirtyPerSecond = CMTimeMake(1, 30);
    CMTime best = kCMTimeInvalid;
    CMTime shortest = kCMTimeInvalid;
    for (auto* range : format->videoSupportedFrameRateRanges()->objectsOfType<AVFrameRateRange>()) {
        const CMTime candidate = range->minFrameDuration();
        // The validity test takes the first candidate as it is, when there is no shortest yet to
        // compare with.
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

// Null when no format of that type is active. The lookup uses find, which adds no entry for a
// missing type.
AVCaptureDeviceFormat* AVCaptureDevice::Impl::activeFormatFor(CMMediaType mediaType) const
{
    std::lock_guard lock(mutex);
    auto found = activeFormats.find(mediaType);
    return found == activeFormats.end() ? nullptr : found->second;
}

// A CMTime has several fields; copying it under the mutex keeps a reader from seeing half of a
// change.
CMTime AVCaptureDevice::Impl::activeMinFrameDuration() const
{
    std::lock_guard lock(mutex);
    return minFrameDuration;
}

// Compares exact codes: a device that lists only the muxed type answers false for video.
bool AVCaptureDevice::Impl::hasMediaTypeCode(CMMediaType mediaType) const
{
    std::lock_guard lock(mutex);
    return std::find(mediaTypes.begin(), mediaTypes.end(), mediaType) != mediaTypes.end();
}

// Replaces the whole list. The active formats stay as they are, but activeFormat may then prefer
// another one of them.
void AVCaptureDevice::Impl::setMediaTypes(std::vector<CMMediaType> types)
{
    std::lock_guard lock(mutex);
    mediaTypes = std::move(types);
}

// Nothing here sets the flag back to true, so lockForConfiguration refuses this device from now
// on.
void AVCaptureDevice::Impl::markDisconnected()
{
    std::lock_guard lock(mutex);
    connected = false;
}

AVCaptureDevice::AVCaptureDevice(std::unique_ptr<Impl> impl) : m_impl(std::move(impl)) {}

AVCaptureDevice::~AVCaptureDevice() = default;

NSRef<NSArray> AVCaptureDevice::devicesWithMediaType(AVMediaType mediaType)
{
    const CMMediaType code = KorosPlatform::MediaTypeCode(mediaType);
    std::vector<NSObject*> matching;
    // Keeps the devices alive while matching holds plain pointers to them, until the array is
    // built.
    auto present = KorosPlatform::DeviceSource::active().presentDevices();
    for (auto& device : present) {
        // A media type without a code matches no device.
        if (code != 0 && device->impl().hasMediaTypeCode(code)) {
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

// Searches only the devices present now and returns null when none has the ID. The returned
// reference keeps the device alive after the temporary list is gone.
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
    return code != 0 && m_impl->hasMediaTypeCode(code);
}

// Needs no lock: the array is set in make and not replaced afterwards. The same holds for the ID
// and the name below.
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

// Locks are counted, so each granted call needs its own unlockForConfiguration. A refusal leaves
// the count unchanged and fills error if the caller passed one.
bool AVCaptureDevice::lockForConfiguration(NSError** error)
{
    const std::string id = m_impl->uniqueID->stdString();
    // The source is not asked about a device that is already disconnected.
    bool granted = isConnected() && m_impl->source->approve(ControlCall::LockForConfiguration, this);
    if (granted) {
        std::lock_guard lock(m_impl->mutex);
        ++m_impl->lockCount;
    }
    m_impl->source->record(ConfigurationCall{"lockForConfiguration", id, granted ? "" : "refused", this});
    // The connection is read again here, so a device that went away while the source was deciding
    // is reported as not connected.
    if (!granted && error) {
        *error = NSError::errorWithDomain(AVFoundationErrorDomain,
                                          isConnected() ? AVErrorDeviceLockedForConfigurationByAnotherProcess
                                                        : AVErrorDeviceNotConnected,
                                          "The device could not be locked for configuration")
                     .detach();
    }
    return granted;
}

// A call without a matching lock leaves the count at zero and is recorded as "not locked".
void AVCaptureDevice::unlockForConfiguration()
{
    bool wasLocked = false;
    bool released = false;
    {
        std::lock_guard lock(m_impl->mutex);
        if (m_impl->lockCount > 0) {
            --m_impl->lockCount;
            wasLocked = true;
            // True only for the step from one to zero: after two locks, the first unlock leaves 1
            // and the second leaves 0, so the source hears of the change once.
            released = m_impl->lockCount == 0;
        }
    }
    m_impl->source->record(
        ConfigurationCall{"unlockForConfiguration", m_impl->uniqueID->stdString(), wasLocked ? "" : "not locked", this});
    if (released) {
        m_impl->source->deviceConfigurationDidChange(this);
    }
}

// Tells whether the device is locked at all, not whether the caller is the one that locked it.
bool AVCaptureDevice::isLockedForConfiguration() const
{
    std::lock_guard lock(m_impl->mutex);
    return m_impl->lockCount > 0;
}

// Checks in order the source's approval, the format and the lock count. Each failure is recorded
// as "raised" before the exception leaves.
void AVCaptureDevice::setActiveFormat(AVCaptureDeviceFormat* format)
{
    const std::string id = m_impl->uniqueID->stdString();
    // raise throws, so the code after a call to fail does not run. A caller that holds the mutex
    // must release it first.
    auto fail = [&](const char* name, const char* reason) {
        m_impl->source->record(ConfigurationCall{"setActiveFormat", id, "raised", this, format});
        NSException::raise(name, reason);
    };
    try {
        // Only an exception stops the setter here; it is recorded, then passed on unchanged.
        m_impl->source->approve(ControlCall::SetActiveFormat, this);
    } catch (const NSException&) {
        m_impl->source->record(ConfigurationCall{"setActiveFormat", id, "raised", this, format});
        throw;
    }
    // A null format ends here too, so format can be read below.
    if (!format || !m_impl->formats->containsObject(format)) {
        fail(NSInvalidArgumentException, "setActiveFormat: the format is not one of the device's formats");
    }
    const CMMediaType type = CMFormatDescriptionGetMediaType(format->formatDescription());
    {
        // A unique_lock, because the failure path has to unlock before it calls the source.
        std::unique_lock lock(m_impl->mutex);
        if (m_impl->lockCount == 0) {
            lock.unlock();
            fail(NSGenericException, "setActiveFormat: may not be called without first calling lockForConfiguration");
        }
        // Replaces the entry of this media type only: a new audio format leaves the video format
        // and its frame duration alone.
        m_impl->activeFormats[type] = format;
        if (type == kCMMediaType_Video) {
            // The old duration may lie outside the new format's ranges, so it is reset: after
            // 1/60, a format whose shortest duration is 1/30 starts at 1/30.
            m_impl->minFrameDuration = Impl::defaultMinFrameDuration(format);
        }
    }
    m_impl->source->record(ConfigurationCall{"setActiveFormat", id, DescribeFormat(format), this, format});
}

// A device with video or muxed media prefers its video format, then muxed, then audio; another
// device prefers audio. Media types and formats are read under one lock, so they belong together.
// Null when no format is active.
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
    return m_impl->activeFormatFor(KorosPlatform::MediaTypeCode(mediaType));
}

// An invalid duration asks for the format's default; a valid one must lie within a range of the
// active video format. On failure the stored duration stays as it was.
void AVCaptureDevice::setActiveVideoMinFrameDuration(CMTime duration)
{
    const std::string id = m_impl->uniqueID->stdString();
    const std::string value = CMTIME_IS_VALID(duration)
        ? std::to_string(duration.value) + "/" + std::to_string(duration.timescale)
        : std::string("invalid");
    auto fail = [&](const char* name, const char* reason) {
        ConfigurationCall call{"setActiveVideoMinFrameDuration", id, "raised", this};
        // The requested duration goes into the record of a failed call too.
        call.time = duration;
        m_impl->source->record(call);
        NSException::raise(name, reason);
    };
    try {
        m_impl->source->approve(ControlCall::SetActiveVideoMinFrameDuration, this);
    } catch (const NSException&) {
        ConfigurationCall call{"setActiveVideoMinFrameDuration", id, "raised", this};
        call.time = duration;
        m_impl->source->record(call);
        throw;
    }
    {
        std::unique_lock lock(m_impl->mutex);
        if (m_impl->lockCount == 0) {
            lock.unlock();
            fail(NSGenericException,
                 "setActiveVideoMinFrameDuration: may not be called without first calling lockForConfiguration");
        }
        // The iterator is used only while the mutex is held, since setActiveFormat may change the
        // map.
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
    // Records what was asked for: after a reset the value is "invalid", not the default that was
    // chosen.
    ConfigurationCall call{"setActiveVideoMinFrameDuration", id, value, this};
    call.time = duration;
    m_impl->source->record(call);
}

CMTime AVCaptureDevice::activeVideoMinFrameDuration() const
{
    return m_impl->activeMinFrameDuration();
}
