/*
 * Declares the reference-counted audio format description behind IFormatCodecAudio::Create(). The
 * sample rate has no field of its own: it is read from m_property whenever GetSampleInfo() runs.
 */
#pragma once

#include <Conf/IFormatCodecAudio.h>
#include <Pellix/RefCountImpl.h>

namespace Pellix::Conf {

class FormatCodecAudio final : public virtual IFormatCodecAudio {
public:
    FormatCodecAudio();

    std::int32_t AddRef() const override;
    std::int32_t GetRefCount() const override;
    std::int32_t Release() const override;

    void SetChannelLayout(ChannelLayout layout) override;
    ChannelLayout GetChannelLayout() const override;
    void SetSampleFormat(SampleFormats format) override;
    SampleFormats GetSampleFormat() const override;
    Core::Property& GetProperty() override;
    const Core::Property& GetProperty() const override;
    SampleInfo GetSampleInfo() const override;

private:
    RefCountImpl m_refCount;
    Core::Property m_property;
    // Until the setters run, layout and format read as these unknown values; neither is mirrored
    // into m_property.
    ChannelLayout m_channelLayout = CHANNEL_LAYOUT_UNKNOWN;
    SampleFormats m_sampleFormat = SAMPLE_FMT_NONE;
};

} // namespace Pellix::Conf
