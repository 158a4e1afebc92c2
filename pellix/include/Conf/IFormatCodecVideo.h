#pragma once

#include <Conf/FrameInfo.h>
#include <Core/Interfaces/Property.h>
#include <Pellix/Export.h>
#include <Pellix/IRefCountable.h>
#include <PixFmt.h>

#include <string>

namespace Pellix::Conf {

// Description of a video stream, kept in its property tree (a PROPERTY_NODE): TAG_WIDTH, TAG_HEIGHT and
// TAG_PIXEL_FORMAT are integers, TAG_PIXEL_ASPECT and TAG_FPS ratios. Not synchronised: writers and
// readers must not overlap.
class PELLIX_API IFormatCodecVideo : public virtual IRefCountable {
public:
    static SP<IFormatCodecVideo> Create();

    static const std::string TAG_WIDTH;
    static const std::string TAG_HEIGHT;
    static const std::string TAG_PIXEL_ASPECT;
    static const std::string TAG_FPS;
    static const std::string TAG_PIXEL_FORMAT;

    // Size in pixels and the pixel spacing; the spacing is stored in lowest terms. Raises
    // std::out_of_range for a width or height beyond 32-bit signed range and std::invalid_argument for a
    // zero spacing; a refused call changes nothing.
    virtual void InitByPixelAspect(unsigned width, unsigned height, unsigned hSpacing, unsigned vSpacing) = 0;
    // Stored as given, not reduced; a zero denominator raises std::invalid_argument.
    virtual void SetFrameRate(unsigned numerator, unsigned denominator) = 0;
    virtual void SetPixelFormat(PixFmt format) = 0;
    virtual PixFmt GetPixelFormat() const = 0;
    virtual FrameInfo GetFrameInfo() const = 0;
    virtual Core::Property& GetProperty() = 0;
    virtual const Core::Property& GetProperty() const = 0;
};

} // namespace Pellix::Conf
