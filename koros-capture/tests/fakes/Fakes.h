/*
 * Supplies in-memory devices, settings and a clock for the tests and the fake back end. A monitor
 * holds devices and a device holds settings; what a device can capture is worked out from its
 * settings, and both levels filter by the same bit mask. Settings keep one codec object for life
 * and hand out that same object at each call. Everything but the clock is reference counted and
 * deletes itself, so it has to be created with new and held by a counted pointer.
 */
#pragma once

#include <Conf/IFormatCodecAudio.h>
#include <Conf/IFormatCodecVideo.h>
#include <Interfaces/CaptureType.h>
#include <Interfaces/IAudioCaptureSettings.h>
#include <Interfaces/ICaptureDevice.h>
#include <Interfaces/IDeviceMonitor.h>
#include <Interfaces/IVideoCaptureSettings.h>
#include <Pellix/RefCountImpl.h>
#include <Proc/DataAudioFF.h>
#include <Proc/DataVideoFF.h>
#include <Time/IChronometer.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace KorosCapture::Testing {

// Counted like the framework's objects: deleted by the last release.
template<class Interface>
class Counted : public virtual Interface {
public:
    std::int32_t AddRef() const override { return m_refCount.AddRefImpl(); }
    std::int32_t GetRefCount() const override { return m_refCount.GetRefCountImpl(); }
    std::int32_t Release() const override
    {
        // The count is copied to a local because no member may be read once the object has deleted
        // itself.
        const std::int32_t remaining = m_refCount.ReleaseImpl();
        if (remaining == 0) {
            delete this;
        }
        return remaining;
    }

private:
    Pellix::RefCountImpl m_refCount;
};

class FakeVideoSettings final : public Counted<Koros::IVideoCaptureSettings> {
public:
    FakeVideoSettings(int width, int height, std::vector<boost::rational<long long>> rates)
        : m_rates(std::move(rates))
        , m_codec(Pellix::Conf::IFormatCodecVideo::Create())
    {
        // The aspect of 1:1 means square pixels, so the frame's shape follows from width and
        // height alone.
        m_codec->InitByPixelAspect(static_cast<unsigned>(width), static_cast<unsigned>(height), 1, 1);
        // The last listed rate is the starting one: {15, 30} starts at 30. With an empty list the
        // rate stays 0.
        if (!m_rates.empty()) {
            m_rate = m_rates.back();
        }
    }
    std::string GetDisplayName() const override
    {
        // Read back from the codec rather than stored, so the name matches the format: 1280 by 720
        // gives "1280x720".
        const Pellix::Conf::FrameInfo info = m_codec->GetFrameInfo();
        return std::to_string(info.width) + "x" + std::to_string(info.height);
    }
    int GetSupportedCaptureType() const override { return Koros::CaptureType::CAPTURE_VIDEO; }
    Pellix::SP<Pellix::Conf::IFormatCodecVideo> GetFormatCodec() const override
    {
        // The chosen rate gets into the codec here and not in SetFrameRate. As the codec is
        // shared, a caller that kept it from an earlier call sees the new rate too. A fraction
        // stays exact: 30000/1001 is passed as 30000 and 1001.
        m_codec->SetFrameRate(static_cast<unsigned>(m_rate.numerator()), static_cast<unsigned>(m_rate.denominator()));
        return m_codec;
    }
    std::vector<boost::rational<long long>> GetSupportedFrameRates() const override { return m_rates; }
    // Takes any rate, listed or not; it shows in the codec from the next GetFormatCodec on.
    void SetFrameRate(boost::rational<long long> rate) override { m_rate = rate; }

private:
    std::vector<boost::rational<long long>> m_rates;
    boost::rational<long long> m_rate{0};
    Pellix::SP<Pellix::Conf::IFormatCodecVideo> m_codec;
};

class FakeAudioSettings final : public Counted<Koros::IAudioCaptureSettings> {
public:
    // An empty name gives "PCM <rate>".
    FakeAudioSettings(long long sampleRate, Pellix::Conf::ChannelLayout layout, std::string name = "")
        : m_codec(Pellix::Conf::IFormatCodecAudio::Create())
        , m_name(std::move(name))
    {
        m_codec->SetChannelLayout(layout);
        // Matches the 16-bit samples that MakeAudio produces.
        m_codec->SetSampleFormat(Pellix::Conf::SAMPLE_FMT_S16);
        // The sample rate is added as a property of the codec; GetDisplayName reads it back
        // through GetSampleInfo.
        m_codec->GetProperty().Children().emplace_back(Pellix::Conf::IFormatCodecAudio::TAG_SAMPLE_RATE, sampleRate);
    }
    std::string GetDisplayName() const override
    {
        // An unnamed setting at 48000 Hz is called "PCM 48000".
        return m_name.empty() ? "PCM " + std::to_string(GetFormatCodec()->GetSampleInfo().sampleRate) : m_name;
    }
    int GetSupportedCaptureType() const override { return Koros::CaptureType::CAPTURE_AUDIO; }
    Pellix::SP<Pellix::Conf::IFormatCodecAudio> GetFormatCodec() const override { return m_codec; }

private:
    Pellix::SP<Pellix::Conf::IFormatCodecAudio> m_codec;
    std::string m_name;
};

// The items (devices or settings) that support any of the capture types in `captureType`.
template<class Item>
std::vector<Pellix::SP<Item>> OfCaptureType(const std::vector<Pellix::SP<Item>>& items, int captureType)
{
    std::vector<Pellix::SP<Item>> chosen;
    for (const auto& item : items) {
        // One shared bit is enough, so a device with both audio and video is found under either
        // mask. An item of type 0, or a mask of 0, never matches. The order of the input is kept,
        // which lets callers rely on positions.
        if ((item->GetSupportedCaptureType() & captureType) != 0) {
            chosen.push_back(item);
        }
    }
    return chosen;
}

class FakeDevice final : public Counted<Koros::ICaptureDevice> {
public:
    FakeDevice(std::string id, std::string name, std::vector<Pellix::SP<Koros::ICaptureSettings>> settings)
        : m_id(std::move(id))
        , m_name(std::move(name))
        , m_settings(std::move(settings))
    {
    }
    std::string GetDisplayName() const override { return m_name; }
    std::string GetID() const override { return m_id; }
    int GetSupportedCaptureType() const override
    {
        // A device without settings stays at 0 and so is left out by every mask of
        // availableDevices. One audio and one video setting together give both bits.
        int type = 0;
        for (const auto& setting : m_settings) {
            type |= setting->GetSupportedCaptureType();
        }
        return type;
    }
    std::vector<Pellix::SP<Koros::ICaptureSettings>> GetAvailableSettings(int captureType) const override
    {
        return OfCaptureType(m_settings, captureType);
    }
    std::string GetImplName() const override { return "fake"; }

private:
    std::string m_id;
    std::string m_name;
    std::vector<Pellix::SP<Koros::ICaptureSettings>> m_settings;
};

// Lists the devices it was given; reports no hot-plug events.
class FakeDeviceMonitor final : public Counted<Koros::IDeviceMonitor> {
public:
    explicit FakeDeviceMonitor(std::vector<Pellix::SP<Koros::ICaptureDevice>> devices)
        : m_devices(std::move(devices))
    {
    }
    std::vector<Pellix::SP<Koros::ICaptureDevice>> availableDevices(int captureType) const override
    {
        return OfCaptureType(m_devices, captureType);
    }
    std::string GetImplName() const override { return "fake"; }

private:
    std::vector<Pellix::SP<Koros::ICaptureDevice>> m_devices;
};

// A clock the test moves by hand.
class ManualClock final : public Pellix::Time::IChronometer {
public:
    std::int64_t GetTime() const override { return now.load(); }
    // Atomic, so that a test can move the time while a session's thread reads it. The start leaves
    // room below: a stamp 20'000 earlier is still positive at 980'000.
    std::atomic<std::int64_t> now{1'000'000};
};

// A BGRA frame whose pixel (x, y) is pixel(x, y) as {b, g, r, a}.
Pellix::SP<Pellix::Proc::IDataVideo> MakeFrame(int width, int height, std::int64_t stampUs,
                                               const std::function<std::array<unsigned char, 4>(int, int)>& pixel);

// Interleaved 16-bit audio of `frames` sample frames with value `value` everywhere.
Pellix::SP<Pellix::Proc::IDataAudio> MakeAudio(int sampleRate, int channels, int frames, std::int64_t stampUs,
                                               std::int16_t value = 0);

} // namespace KorosCapture::Testing
