/*
 * Supplies in-memory capture devices and settings, so that code using the capture interfaces can
 * be tested without real hardware. A device holds a fixed list of settings and hands out those
 * whose capture type overlaps the requested mask, counting every query. The objects count their
 * own references and delete themselves when the count drops to zero, so they must be created with
 * new and held through counting handles.
 */
#pragma once

#include <Interfaces/CaptureType.h>
#include <Interfaces/IAudioCaptureSettings.h>
#include <Interfaces/ICaptureDevice.h>
#include <Interfaces/IVideoCaptureSettings.h>
#include <Pellix/RefCountImpl.h>

#include <atomic>
#include <string>
#include <vector>

namespace KorosTest {

using namespace Koros;

// Reference counting shared by every fake.
template<class Interface>
class Counted : public Interface {
public:
    std::int32_t AddRef() const override { return m_refCount.AddRefImpl(); }
    std::int32_t GetRefCount() const override { return m_refCount.GetRefCountImpl(); }
    std::int32_t Release() const override
    {
        // The count is kept in a local because delete this ends the life of m_refCount; reading it
        // again for the return value would touch freed memory.
        const std::int32_t remaining = m_refCount.ReleaseImpl();
        if (remaining == 0) {
            delete this;
        }
        return remaining;
    }

private:
    Pellix::RefCountImpl m_refCount;
};

// Backend tells apart the dynamic types of two back ends that implement the same interfaces.
template<int Backend>
class FakeAudioSettingsT : public Counted<IAudioCaptureSettings> {
public:
    explicit FakeAudioSettingsT(bool isDefault = false)
        : m_isDefault(isDefault)
    {
    }
    std::string GetDisplayName() const override { return "audio"; }
    int GetSupportedCaptureType() const override { return CaptureType::CAPTURE_AUDIO; }
    bool IsDefault() const override { return m_isDefault; }
    // The handle is empty, so a test that needs a codec description has to get it elsewhere.
    SP<Conf::IFormatCodecAudio> GetFormatCodec() const override { return {}; }

private:
    bool m_isDefault;
};

class FakeVideoSettings : public Counted<IVideoCaptureSettings> {
public:
    std::string GetDisplayName() const override { return "video"; }
    int GetSupportedCaptureType() const override { return CaptureType::CAPTURE_VIDEO; }
    SP<Conf::IFormatCodecVideo> GetFormatCodec() const override { return {}; }
    std::vector<boost::rational<long long>> GetSupportedFrameRates() const override { return {}; }
    void SetFrameRate(boost::rational<long long>) override {}
};

// Lists the settings it was given; counts how often it was asked.
template<int Backend>
class FakeDeviceT : public Counted<ICaptureDevice> {
public:
    FakeDeviceT(std::string id, int captureType, std::vector<SP<ICaptureSettings>> settings = {})
        : m_id(std::move(id))
        , m_captureType(captureType)
        , m_settings(std::move(settings))
    {
    }
    std::string GetDisplayName() const override { return "Device " + m_id; }
    std::string GetID() const override { return m_id; }
    int GetSupportedCaptureType() const override { return m_captureType; }
    std::vector<SP<ICaptureSettings>> GetAvailableSettings(int captureType) const override
    {
        // Counted before filtering, so a query that matches nothing still shows up in the total.
        ++queries;
        std::vector<SP<ICaptureSettings>> result;
        for (const auto& settings : m_settings) {
            // Capture types are combined as bits: a mask with both the audio and the video bit
            // selects both kinds, and a mask of 0 selects nothing. The order of the list is kept.
            if ((settings->GetSupportedCaptureType() & captureType) != 0) {
                result.push_back(settings);
            }
        }
        return result;
    }
    std::string GetImplName() const override { return "fake"; }

    // Mutable because GetAvailableSettings is const, and atomic so that queries from several
    // threads are not lost.
    mutable std::atomic<int> queries{0};

private:
    std::string m_id;
    int m_captureType;
    std::vector<SP<ICaptureSettings>> m_settings;
};

using FakeAudioSettings = FakeAudioSettingsT<0>;
using FakeDevice = FakeDeviceT<0>;
using OtherAudioSettings = FakeAudioSettingsT<1>;
using OtherDevice = FakeDeviceT<1>;

} // namespace KorosTest
