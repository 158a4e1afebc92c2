/*
 * Implements the video format description on top of a property tree, with no separate fields for
 * size, aspect, rate or pixel format. The setters check their arguments and then write tagged
 * children, and the getters look the same tags up again on each call. Because anyone holding
 * GetProperty() can edit or retype those children, the getters check type and range once more and
 * fall back to defaults instead of throwing.
 */
#include "FormatCodecVideo.h"

#include <Exception.h>

#include <boost/throw_exception.hpp>

#include <limits>
#include <numeric>
#include <stdexcept>

namespace Pellix::Conf {

// Setters, getters and code that edits the tree directly meet only through these keys, so a
// changed key must change for all of them.
const std::string IFormatCodecVideo::TAG_WIDTH = "width";
const std::string IFormatCodecVideo::TAG_HEIGHT = "height";
const std::string IFormatCodecVideo::TAG_PIXEL_ASPECT = "pixel_aspect";
const std::string IFormatCodecVideo::TAG_FPS = "fps";
const std::string IFormatCodecVideo::TAG_PIXEL_FORMAT = "pixel_format";

SP<IFormatCodecVideo> IFormatCodecVideo::Create()
{
    return SP<IFormatCodecVideo>(new FormatCodecVideo());
}

namespace {

// Kept unsigned so that it compares with the unsigned arguments without a sign conversion.
constexpr auto INT32_LIMIT = static_cast<unsigned>(std::numeric_limits<std::int32_t>::max());

// A child that is missing or of another type reads as `fallback`; so does a value outside 32-bit range.
std::int32_t ReadInt32(const Core::Property& node, const std::string& name, std::int32_t fallback)
{
    const auto child = node.FindChild(name);
    if (child == node.Children().end() || child->GetType() != PROPERTY_INT64) {
        return fallback;
    }
    const std::int64_t value = child->GetInt64();
    if (value < std::numeric_limits<std::int32_t>::min() || value > std::numeric_limits<std::int32_t>::max()) {
        return fallback;
    }
    return static_cast<std::int32_t>(value);
}

} // namespace

FormatCodecVideo::FormatCodecVideo()
    : m_property("FormatCodecVideo")
{
}

std::int32_t FormatCodecVideo::AddRef() const
{
    return m_refCount.AddRefImpl();
}

std::int32_t FormatCodecVideo::GetRefCount() const
{
    return m_refCount.GetRefCountImpl();
}

std::int32_t FormatCodecVideo::Release() const
{
    const std::int32_t remaining = m_refCount.ReleaseImpl();
    if (remaining == 0) {
        delete this;
    }
    return remaining;
}

void FormatCodecVideo::InitByPixelAspect(unsigned width, unsigned height, unsigned hSpacing, unsigned vSpacing)
{
    // ReadInt32() would turn a larger stored value into its fallback, so GetFrameInfo() would
    // report 0; refusing it here keeps what is written readable. Zero is accepted.
    if (width > INT32_LIMIT || height > INT32_LIMIT) {
        BOOST_THROW_EXCEPTION(AddStack(std::out_of_range("Frame size out of range")));
    }
    // A zero spacing describes no pixel shape (and 0:n would reduce to 0:1).
    if (hSpacing == 0 || vSpacing == 0) {
        BOOST_THROW_EXCEPTION(AddStack(std::invalid_argument("Pixel aspect with a zero spacing")));
    }
    // A 1:1 ratio may come as 10:10 from one source and 1:1 from another; both must describe alike.
    const unsigned divisor = std::gcd(hSpacing, vSpacing);
    if (divisor > 1) {
        hSpacing /= divisor;
        vSpacing /= divisor;
    }
    // Checked after the reduction, so that only the reduced terms have to fit:
    // 3000000000:1500000000 becomes 2:1 and passes, while 3000000000:1 is refused.
    if (hSpacing > INT32_LIMIT || vSpacing > INT32_LIMIT) {
        BOOST_THROW_EXCEPTION(AddStack(std::out_of_range("Pixel aspect out of range")));
    }
    // All argument checks come before the first write, so a rejected call leaves the previous size
    // and aspect in place.
    m_property.SetChildT<long long>(TAG_WIDTH, width);
    m_property.SetChildT<long long>(TAG_HEIGHT, height);
    m_property.SetChildT<Core::Ratio>(TAG_PIXEL_ASPECT, Core::Ratio{hSpacing, vSpacing});
}

void FormatCodecVideo::SetFrameRate(unsigned numerator, unsigned denominator)
{
    if (denominator == 0) {
        BOOST_THROW_EXCEPTION(AddStack(std::invalid_argument("Frame rate with a zero denominator")));
    }
    // Unlike the pixel aspect, the rate is passed on without reduction: 60 over 2 is not turned
    // into 30 over 1. A zero numerator is accepted.
    m_property.SetChildT<Core::Ratio>(TAG_FPS, Core::Ratio{numerator, denominator});
}

void FormatCodecVideo::SetPixelFormat(PixFmt format)
{
    m_property.SetChildT<long long>(TAG_PIXEL_FORMAT, static_cast<long long>(format));
}

PixFmt FormatCodecVideo::GetPixelFormat() const
{
    // A missing, mistyped or out-of-range child reads as PIX_FMT_NONE.
    return static_cast<PixFmt>(ReadInt32(m_property, TAG_PIXEL_FORMAT, PIX_FMT_NONE));
}

FrameInfo FormatCodecVideo::GetFrameInfo() const
{
    FrameInfo info;
    info.width = ReadInt32(m_property, TAG_WIDTH, 0);
    info.height = ReadInt32(m_property, TAG_HEIGHT, 0);
    const auto aspect = m_property.FindChild(TAG_PIXEL_ASPECT);
    if (aspect != m_property.Children().end() && aspect->GetType() == PROPERTY_RATIO) {
        const Core::Ratio ratio = aspect->GetRatio();
        // Both terms are taken or neither is. If one does not fit, the aspect keeps the values a
        // fresh FrameInfo has, so a caller never sees a mix of stored and default terms.
        if (ratio.numerator >= 0 && ratio.numerator <= std::numeric_limits<std::int32_t>::max() &&
            ratio.denominator >= 0 && ratio.denominator <= std::numeric_limits<std::int32_t>::max()) {
            info.aspectNumerator = static_cast<std::int32_t>(ratio.numerator);
            info.aspectDenominator = static_cast<std::int32_t>(ratio.denominator);
        }
    }
    return info;
}

Core::Property& FormatCodecVideo::GetProperty()
{
    return m_property;
}

const Core::Property& FormatCodecVideo::GetProperty() const
{
    return m_property;
}

} // namespace Pellix::Conf
