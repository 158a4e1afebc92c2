#pragma once

#include <Conf/IFormatCodecVideo.h>
#include <Pellix/RefCountImpl.h>

namespace Pellix::Conf {

// Keeps everything in its property tree, so that edits made through GetProperty() are what it reports.
class FormatCodecVideo final : public virtual IFormatCodecVideo {
public:
    FormatCodecVideo();

    std::int32_t AddRef() const override;
    std::int32_t GetRefCount() const override;
    std::int32_t Release() const override;

    void InitByPixelAspect(unsigned width, unsigned height, unsigned hSpacing, unsigned vSpacing) override;
    void SetFrameRate(unsigned numerator, unsigned denominator) override;
    void SetPixelFormat(PixFmt format) override;
    PixFmt GetPixelFormat() const override;
    FrameInfo GetFrameInfo() const override;
    Core::Property& GetProperty() override;
    const Core::Property& GetProperty() const override;

private:
    RefCountImpl m_refCount;
    Core::Property m_property;
};

} // namespace Pellix::Conf
