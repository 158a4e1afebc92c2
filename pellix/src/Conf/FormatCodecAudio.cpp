/*
 * Implements the audio format description, which splits its state: channel layout and sample
 * format are plain members, while the sample rate exists only as a child of the property tree.
 * GetSampleInfo() combines both on each call, so an edit made through GetProperty() shows up in
 * the next result. Instances start in Create() and end in the Release() that brings the count to
 * zero.
 */
#include "FormatCodecAudio.h"

#include <cmath>
#include <limits>

namespace Pellix::Conf {

const std::string IFormatCodecAudio::TAG_SAMPLE_RATE = "sample_rate";

SP<IFormatCodecAudio> IFormatCodecAudio::Create()
{
    return SP<IFormatCodecAudio>(new FormatCodecAudio());
}

namespace {

// A rate the child cannot express as a positive 32-bit value reads as 0 (unknown).
std::int32_t ReadSampleRate(const Core::Property& node)
{
    const auto child = node.FindChild(IFormatCodecAudio::TAG_SAMPLE_RATE);
    if (child == node.Children().end()) {
        return 0;
    }
    double rate = 0;
    if (child->GetType() == PROPERTY_INT64) {
        // Rounding of large integers does no harm here: every value that passes the range check
        // below is exact in a double.
        rate = static_cast<double>(child->GetInt64());
    } else if (child->GetType() == PROPERTY_DOUBLE) {
        rate = std::trunc(child->GetDouble());
    } else {
        return 0;
    }
    // Written as a negation so that NaN fails too. A rate of 44100.9 was truncated to 44100 and
    // passes, while 0.5 became 0 and is rejected.
    if (!(rate > 0) || rate > std::numeric_limits<std::int32_t>::max()) {
        return 0;
    }
    return static_cast<std::int32_t>(rate);
}

} // namespace

FormatCodecAudio::FormatCodecAudio()
    : m_property("FormatCodecAudio")
{
}

std::int32_t FormatCodecAudio::AddRef() const
{
    return m_refCount.AddRefImpl();
}

std::int32_t FormatCodecAudio::GetRefCount() const
{
    return m_refCount.GetRefCountImpl();
}

std::int32_t FormatCodecAudio::Release() const
{
    // The count is kept in a local because no member may be read after `delete this`.
    const std::int32_t remaining = m_refCount.ReleaseImpl();
    if (remaining == 0) {
        delete this;
    }
    return remaining;
}

void FormatCodecAudio::SetChannelLayout(ChannelLayout layout)
{
    m_channelLayout = layout;
}

ChannelLayout FormatCodecAudio::GetChannelLayout() const
{
    return m_channelLayout;
}

void FormatCodecAudio::SetSampleFormat(SampleFormats format)
{
    m_sampleFormat = format;
}

SampleFormats FormatCodecAudio::GetSampleFormat() const
{
    return m_sampleFormat;
}

Core::Property& FormatCodecAudio::GetProperty()
{
    return m_property;
}

const Core::Property& FormatCodecAudio::GetProperty() const
{
    return m_property;
}

SampleInfo FormatCodecAudio::GetSampleInfo() const
{
    SampleInfo info;
    info.sampleRate = ReadSampleRate(m_property);
    info.channels = ChannelCount(m_channelLayout);
    info.format = m_sampleFormat;
    info.bytesPerSample = BytesPerSample(m_sampleFormat);
    return info;
}

} // namespace Pellix::Conf
