#pragma once

#include "CaptureAVF/objc_scoped_ptr.h"

#include <Conf/IFormatCodecVideo.h>
#include <Interfaces/IVideoCaptureSettings.h>
#include <Pellix/RefCountImpl.h>

#include <Platform/AVFoundation/AVCaptureDeviceFormat.h>
#include <Platform/Foundation/NSArray.h>

#include <boost/rational.hpp>

#include <cstdint>
#include <string>
#include <vector>

namespace Koros::AVF {

// The rates at the two ends of every AVFrameRateRange, as exact reciprocals of the frame durations,
// ascending and without repeats. A duration of zero raises boost::bad_rational; a rate whose terms do
// not fit the codec's unsigned 32 bits (a negative duration, or one of 2^32 units or more, the most
// negative value included) is logged as "Unsupported FPS: " and left out.
std::vector<boost::rational<long long>> CreateFPSList(NSArray* ranges);

// One video format of a capture device. Only the current frame rate changes after construction, and
// callers change and read it one at a time. Owns one platform reference to the format and shares one
// codec description with everyone who asks for it.
class VideoCaptureSettings : public IVideoCaptureSettings {
public:
    static SP<VideoCaptureSettings> Create(AVCaptureDeviceFormat* format);

    explicit VideoCaptureSettings(AVCaptureDeviceFormat* format);
    ~VideoCaptureSettings() override;

    VideoCaptureSettings(const VideoCaptureSettings&) = delete;
    VideoCaptureSettings& operator=(const VideoCaptureSettings&) = delete;

    std::int32_t AddRef() const override;
    std::int32_t GetRefCount() const override;
    std::int32_t Release() const override;

    std::string GetDisplayName() const override;
    int GetSupportedCaptureType() const override;
    // Writes the current frame rate into the shared codec first.
    SP<Conf::IFormatCodecVideo> GetFormatCodec() const override;
    std::vector<boost::rational<long long>> GetSupportedFrameRates() const override;
    // Only a listed rate is taken; any other is logged and ignored.
    void SetFrameRate(boost::rational<long long> rate) override;

    // Borrowed: valid while this object lives.
    operator AVCaptureDeviceFormat*() const;

private:
    Pellix::RefCountImpl m_refCount;
    objc_scoped_ptr<AVCaptureDeviceFormat> m_deviceFormat;
    std::vector<boost::rational<long long>> m_frameRates;
    // 0/1 when m_frameRates is empty, otherwise one of its elements.
    boost::rational<long long> m_frameRate;
    SP<Conf::IFormatCodecVideo> m_formatCodec;
};

} // namespace Koros::AVF
