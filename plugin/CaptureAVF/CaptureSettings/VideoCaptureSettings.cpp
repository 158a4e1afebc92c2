/*
 * Reads a platform video format once, at construction, into a list of exact frame rates and a
 * codec description holding the frame size and pixel shape. Choosing a rate changes only this
 * object; GetFormatCodec later copies the choice into the codec, so someone already holding the
 * codec sees a new rate only after the next such call. Filtering the rates up front lets that copy
 * narrow them to 32 bits without loss.
 */
#include "CaptureAVF/CaptureSettings/VideoCaptureSettings.h"

#include <Core/Interfaces/Property.h>
#include <Interfaces/CaptureType.h>

#include <Platform/AVFoundation/AVFrameRateRange.h>
#include <Platform/CoreFoundation/CFDictionary.h>
#include <Platform/CoreFoundation/CFNumber.h>
#include <Platform/CoreMedia/CMFormatDescription.h>
#include <Platform/CoreMedia/CMTime.h>
#include <Platform/CoreVideo/CVImageBuffer.h>
#include <Platform/Foundation/NSDictionary.h>

#include <glog/logging.h>

#include <boost/format.hpp>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <optional>

namespace Koros::AVF {

namespace {

// The largest numerator or denominator the codec's frame rate holds.
constexpr long long LARGEST_RATE_TERM = 0xFFFFFFFFLL;

// None for a duration of the most negative value: reducing its rate would negate it, which 64 bits
// cannot hold (and the reduction's gcd divides it by -1, a crash for a timescale of -1).
std::optional<boost::rational<long long>> RateOfDuration(const CMTime& duration)
{
    if (duration.value == std::numeric_limits<std::int64_t>::min()) {
        return std::nullopt;
    }
    // The rate is the duration turned over: 1001 units at a timescale of 30000 give 30000/1001.
    // boost::rational reduces it and moves any minus sign to the numerator, so callers need to
    // test only that term for being negative.
    return boost::rational<long long>(static_cast<long long>(duration.timescale), duration.value);
}

// A spacing that is missing, not a 32-bit number, or not positive leaves the current value: a zero or
// negative spacing describes no pixel shape.
void ReadSpacing(CFDictionaryRef aspect, CFStringRef key, unsigned& spacing)
{
    if (!CFDictionaryContainsKey(aspect, key)) {
        return;
    }
    std::int32_t value = 0;
    // The value is looked at only once the conversion has reported success.
    if (CFNumberGetValue(dynamic_cast<CFNumberRef>(NSObjectFromRef(CFDictionaryGetValue(aspect, key))),
                         kCFNumberSInt32Type, &value) &&
        value > 0) {
        spacing = static_cast<unsigned>(value);
    }
}

SP<Conf::IFormatCodecVideo> ExtractCodecData(const opaqueCMFormatDescription* description)
{
    SP<Conf::IFormatCodecVideo> codec = Conf::IFormatCodecVideo::Create();
    const CMVideoDimensions dimensions = CMVideoFormatDescriptionGetDimensions(description);
    // Square pixels unless the format says otherwise. Each spacing is read separately, so an
    // extension with only a horizontal spacing of 4 gives 4:1.
    unsigned horizontalSpacing = 1;
    unsigned verticalSpacing = 1;
    const auto* aspect = dynamic_cast<CFDictionaryRef>(
        NSObjectFromRef(CMFormatDescriptionGetExtension(description, kCVImageBufferPixelAspectRatioKey)));
    if (aspect != nullptr) {
        ReadSpacing(aspect, kCVImageBufferPixelAspectRatioHorizontalSpacingKey, horizontalSpacing);
        ReadSpacing(aspect, kCVImageBufferPixelAspectRatioVerticalSpacingKey, verticalSpacing);
    }
    codec->InitByPixelAspect(static_cast<unsigned>(dimensions.width), static_cast<unsigned>(dimensions.height),
                             horizontalSpacing, verticalSpacing);
    return codec;
}

} // namespace

std::vector<boost::rational<long long>> CreateFPSList(NSArray* ranges)
{
    std::vector<boost::rational<long long>> rates;
    if (ranges == nullptr) {
        return rates;
    }
    for (const AVFrameRateRange* range : ranges->objectsOfType<AVFrameRateRange>()) {
        // The shortest duration gives the highest rate: durations of 1/30 s and 1/15 s add 30,
        // then 15. A range with one fixed rate adds it twice.
        for (const CMTime& duration : {range->minFrameDuration(), range->maxFrameDuration()}) {
            const std::optional<boost::rational<long long>> rate = RateOfDuration(duration);
            if (!rate) {
                LOG(ERROR) << "Unsupported FPS: " << duration.timescale << "/" << duration.value;
                continue;
            }
            // The codec takes each term as an unsigned 32-bit value: a rate it cannot hold would reach it
            // cut (a zero denominator, which it refuses), so it is not offered.
            if (rate->numerator() < 0 || rate->numerator() > LARGEST_RATE_TERM || rate->denominator() > LARGEST_RATE_TERM) {
                LOG(ERROR) << "Unsupported FPS: " << *rate;
                continue;
            }
            rates.push_back(*rate);
        }
    }
    // std::unique drops only neighbouring equals, so the sort must come first. The constructor
    // also relies on the order, taking the last element as the highest rate.
    std::sort(rates.begin(), rates.end());
    rates.erase(std::unique(rates.begin(), rates.end()), rates.end());
    return rates;
}

SP<VideoCaptureSettings> VideoCaptureSettings::Create(AVCaptureDeviceFormat* format)
{
    return SP<VideoCaptureSettings>(new VideoCaptureSettings(format));
}

// Members are initialised in the order the class declares them, and each step here reads an
// earlier one, so reordering the declarations would read unbuilt members. The format must not be
// null, and the highest listed rate becomes the current one.
VideoCaptureSettings::VideoCaptureSettings(AVCaptureDeviceFormat* format)
    : m_deviceFormat(static_cast<AVCaptureDeviceFormat*>(format->retain()))
    , m_frameRates(CreateFPSList(m_deviceFormat.get()->videoSupportedFrameRateRanges()))
    , m_frameRate(m_frameRates.empty() ? boost::rational<long long>(0) : m_frameRates.back())
    , m_formatCodec(ExtractCodecData(m_deviceFormat.get()->formatDescription()))
{
}

VideoCaptureSettings::~VideoCaptureSettings()
{
    m_formatCodec.reset();
    m_frameRates.clear();
    m_deviceFormat.reset();
}

std::int32_t VideoCaptureSettings::AddRef() const
{
    return m_refCount.AddRefImpl();
}

std::int32_t VideoCaptureSettings::GetRefCount() const
{
    return m_refCount.GetRefCountImpl();
}

std::int32_t VideoCaptureSettings::Release() const
{
    const std::int32_t remaining = m_refCount.ReleaseImpl();
    if (remaining == 0) {
        // The count is a member and dies here, so the result was saved beforehand and nothing
        // after this may touch the object.
        delete this;
    }
    return remaining;
}

std::string VideoCaptureSettings::GetDisplayName() const
{
    const Core::Property& property = m_formatCodec->GetProperty();
    boost::format name(IVideoCaptureSettings::DISPLAY_NAME_FORMAT);
    // Width goes in first, then height; boost::format raises if the format string expects a
    // different number of values.
    name % static_cast<std::uint32_t>(property[Conf::IFormatCodecVideo::TAG_WIDTH].GetInt64())
        % static_cast<std::uint32_t>(property[Conf::IFormatCodecVideo::TAG_HEIGHT].GetInt64());
    return name.str();
}

int VideoCaptureSettings::GetSupportedCaptureType() const
{
    return CaptureType::CAPTURE_VIDEO;
}

SP<Conf::IFormatCodecVideo> VideoCaptureSettings::GetFormatCodec() const
{
    // This copies the handle, not the codec, so the write below reaches every holder even though
    // the method is const. Without any listed rate it writes 0/1.
    SP<Conf::IFormatCodecVideo> codec = m_formatCodec;
    // The low 32 bits of each term, as the codec takes them.
    codec->SetFrameRate(static_cast<unsigned>(m_frameRate.numerator()), static_cast<unsigned>(m_frameRate.denominator()));
    return codec;
}

std::vector<boost::rational<long long>> VideoCaptureSettings::GetSupportedFrameRates() const
{
    return m_frameRates;
}

void VideoCaptureSettings::SetFrameRate(boost::rational<long long> rate)
{
    // The match is exact, on reduced fractions: 60/2 finds 30, but 30 does not find 30000/1001.
    // Rates inside a range are refused too: with 15 and 30 listed, 24 leaves the current rate
    // unchanged.
    if (std::find(m_frameRates.begin(), m_frameRates.end(), rate) == m_frameRates.end()) {
        LOG(ERROR) << "Unsupported FPS: " << rate;
        return;
    }
    m_frameRate = rate;
}

VideoCaptureSettings::operator AVCaptureDeviceFormat*() const
{
    return m_deviceFormat.get();
}

} // namespace Koros::AVF
