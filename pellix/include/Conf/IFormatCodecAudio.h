#pragma once

#include <Conf/ChannelLayout.h>
#include <Conf/SampleFormats.h>
#include <Conf/SampleInfo.h>
#include <Core/Interfaces/Property.h>
#include <Pellix/Export.h>
#include <Pellix/IRefCountable.h>

#include <string>

namespace Pellix::Conf {

// Description of an audio stream. Its property tree is a PROPERTY_NODE; the sample rate lives there as
// an integer child TAG_SAMPLE_RATE. Not synchronised: writers and readers must not overlap.
class PELLIX_API IFormatCodecAudio : public virtual IRefCountable {
public:
    static SP<IFormatCodecAudio> Create();

    static const std::string TAG_SAMPLE_RATE;

    virtual void SetChannelLayout(ChannelLayout layout) = 0;
    virtual ChannelLayout GetChannelLayout() const = 0;
    virtual void SetSampleFormat(SampleFormats format) = 0;
    virtual SampleFormats GetSampleFormat() const = 0;
    virtual Core::Property& GetProperty() = 0;
    virtual const Core::Property& GetProperty() const = 0;
    // Rate from TAG_SAMPLE_RATE (0 when missing or not representable), channels from the layout.
    virtual SampleInfo GetSampleInfo() const = 0;
};

} // namespace Pellix::Conf
