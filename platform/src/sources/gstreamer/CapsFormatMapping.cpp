/*
 * Turns the caps a capture device reports into a list of publishable formats, and turns a chosen
 * format back into caps a pipeline can be fixed to. formatsOf walks the caps in order, and each
 * accepted structure appends its formats to one shared vector. A format carries two views of
 * itself: a CoreMedia description for the host and a copy of the GStreamer structure narrowed to
 * one size, or to one rate and channel count. captureCaps later works from that structure and
 * deliveredAudioCaps from the description, which can differ in channel count when audio is
 * downmixed. The functions keep no state between calls except constant tables.
 */
#include "CapsFormatMapping.h"

#include "Platform/AVFoundation/AVFrameRateRange.h"
#include "Platform/AudioToolbox/CoreAudioTypes.h"
#include "Platform/CoreMedia/CMFormatDescription.h"
#include "Platform/CoreVideo/CVPixelBuffer.h"
#include "Platform/Foundation/NSArray.h"
#include "Platform/Foundation/NSDictionary.h"
#include "Platform/Foundation/NSNumber.h"
#include "Platform/Foundation/NSString.h"

#include <gst/audio/audio.h>
#include <gst/video/video.h>
#include <glog/logging.h>

#include <algorithm>
#include <charconv>
#include <numeric>
#include <optional>
#include <string>
#include <string_view>

namespace KorosPlatform {

namespace {

// Border between the two passes of SizesOf: a size beyond either value is listed after the smaller
// ones, so it does not become the default just because the device can do it.
constexpr std::int32_t DefaultWidth = 1920;
constexpr std::int32_t DefaultHeight = 1080;

// Channel counts without a named layout: discrete channels in order.
constexpr AudioChannelLayoutTag DiscreteInOrderTag = 147u << 16;

// The values an integer field allows: fixed values in order, or one stepped range.
struct IntegerChoice {
    // Used when rangeMin is empty. ReadIntegers does not return a choice that has neither values
    // nor a range, so a reader may rely on one of the two being there.
    std::vector<std::int32_t> values;
    std::optional<std::int32_t> rangeMin;
    std::int32_t rangeMax = 0;
    std::int32_t rangeStep = 1;

    bool isRange() const { return rangeMin.has_value(); }

    // In 64 bits: a range may span the whole of int, so its differences do not fit in one.
    bool allows(std::int32_t value) const
    {
        if (isRange()) {
            // Steps are counted from the range's minimum. With 16 to 4096 in steps of 16, 640 has
            // offset 624 and passes, while 650 has offset 634, which leaves 10, and fails. The max
            // with 1 keeps the remainder from dividing by zero.
            const std::int64_t offset = std::int64_t{value} - *rangeMin;
            return value >= *rangeMin && value <= rangeMax && offset % std::max(rangeStep, 1) == 0;
        }
        return std::find(values.begin(), values.end(), value) != values.end();
    }

    // The largest allowed value no greater than limit (for a range with nothing common inside); none when
    // every allowed value is above it, since publishing the limit would offer what the device cannot do.
    std::optional<std::int32_t> largest(std::int32_t limit) const
    {
        if (isRange()) {
            if (*rangeMin > limit) {
                return std::nullopt;
            }
            const std::int64_t top = std::min(rangeMax, limit);
            const std::int64_t step = std::max(rangeStep, 1);
            // Rounds down to a value the steps reach. For 2 to 1001 in steps of 4 and a limit of
            // 16384, top is 1001, (1001 - 2) % 4 is 3, and the result is 998. The early return
            // above guarantees top is not below the minimum, so the remainder is not negative.
            return static_cast<std::int32_t>(top - (top - *rangeMin) % step);
        }
        std::optional<std::int32_t> found;
        for (const std::int32_t value : values) {
            if (value <= limit && (!found || value > *found)) {
                found = value;
            }
        }
        return found;
    }
};

// A missing field, a field of another type and a list without plain ints all come back as none, so
// callers need only one check. The GValue pointers are borrowed from the structure and the numbers
// are copied out, which lets the choice outlive it.
std::optional<IntegerChoice> ReadIntegers(const GstStructure* structure, const char* field)
{
    const GValue* value = gst_structure_get_value(structure, field);
    if (!value) {
        return std::nullopt;
    }
    IntegerChoice choice;
    if (G_VALUE_HOLDS_INT(value)) {
        choice.values.push_back(g_value_get_int(value));
    } else if (GST_VALUE_HOLDS_INT_RANGE(value)) {
        choice.rangeMin = gst_value_get_int_range_min(value);
        choice.rangeMax = gst_value_get_int_range_max(value);
        choice.rangeStep = gst_value_get_int_range_step(value);
    } else if (GST_VALUE_HOLDS_LIST(value)) {
        for (guint i = 0; i < gst_value_list_get_size(value); ++i) {
            const GValue* item = gst_value_list_get_value(value, i);
            // Lists may also hold ranges. Those entries are skipped and only the plain ints are
            // kept, in list order, which later decides the order of the published formats.
            if (G_VALUE_HOLDS_INT(item)) {
                choice.values.push_back(g_value_get_int(item));
            }
        }
    } else {
        return std::nullopt;
    }
    if (!choice.isRange() && choice.values.empty()) {
        return std::nullopt;
    }
    return choice;
}

struct Fraction {
    std::int32_t numerator;
    std::int32_t denominator;
};

// Compares by cross multiplication, so no rounding can make 30000/1001 equal to 30/1: 30000 * 1 is
// less than 30 * 1001 = 30030. Both denominators must be positive or the order turns round, and
// the 64-bit products hold for any two int fields.
bool Less(Fraction a, Fraction b)
{
    return static_cast<std::int64_t>(a.numerator) * b.denominator < static_cast<std::int64_t>(b.numerator) * a.denominator;
}

// The duration of one frame at rate, exactly: numerator/denominator frames per second.
CMTime DurationAt(Fraction rate)
{
    // Numerator and denominator swap places because a duration is the inverse of a rate:
    // 30000/1001 frames per second becomes 1001/30000 seconds. The rate must not be zero, since
    // its numerator becomes the timescale; AddRateRanges sees to that before it calls.
    return CMTimeMake(rate.denominator, rate.numerator);
}

// Appends to ranges and calls itself for list entries, so a list may mix fractions and fraction
// ranges. Only the range branch clamps to the supported rates; a single fraction is published as
// it stands.
void AddRateRanges(const GValue* value, std::vector<NSRef<AVFrameRateRange>>& ranges)
{
    const Fraction lowest{CapsFormatMapping::MinFramesPerSecond, 1};
    const Fraction highest{CapsFormatMapping::MaxFramesPerSecond, 1};
    if (GST_VALUE_HOLDS_FRACTION(value)) {
        const Fraction rate{gst_value_get_fraction_numerator(value), gst_value_get_fraction_denominator(value)};
        if (rate.numerator <= 0 || rate.denominator <= 0) {
            return; // 0/1: a variable rate has no duration to publish
        }
        ranges.push_back(NSRef<AVFrameRateRange>::adopt(AVFrameRateRange::create(DurationAt(rate), DurationAt(rate))));
    } else if (GST_VALUE_HOLDS_FRACTION_RANGE(value)) {
        const GValue* minimum = gst_value_get_fraction_range_min(value);
        const GValue* maximum = gst_value_get_fraction_range_max(value);
        Fraction low{gst_value_get_fraction_numerator(minimum), gst_value_get_fraction_denominator(minimum)};
        Fraction high{gst_value_get_fraction_numerator(maximum), gst_value_get_fraction_denominator(maximum)};
        // Raising the low end also removes a 0/1 minimum, common in caps, which would otherwise
        // give a duration with a timescale of zero.
        if (Less(low, lowest)) {
            low = lowest;
        }
        if (Less(highest, high)) {
            high = highest;
        }
        // After clamping, a range that lay wholly outside the limits has its ends crossed, for
        // example 300 to 500 becomes 300 to 240, and publishes nothing.
        if (Less(high, low)) {
            return;
        }
        // The ends swap because the highest rate has the shortest duration: 5 to 30 frames per
        // second is passed as 1/30 s, then 1/5 s.
        ranges.push_back(NSRef<AVFrameRateRange>::adopt(AVFrameRateRange::create(DurationAt(high), DurationAt(low))));
        // A host that offers rates from the ranges' ends would see only those two: the common
        // rates inside are published too, each as a range of its own.
        for (const auto& [numerator, denominator] : CapsFormatMapping::commonFrameRates()) {
            const Fraction rate{numerator, denominator};
            // Strict on both sides, so an end already covered by the full range gets no entry of
            // its own. For 5/1 to 30/1 the extra entries are 10, 15, 24, 25 and 30000/1001.
            if (Less(low, rate) && Less(rate, high)) {
                ranges.push_back(NSRef<AVFrameRateRange>::adopt(AVFrameRateRange::create(DurationAt(rate), DurationAt(rate))));
            }
        }
    } else if (GST_VALUE_HOLDS_LIST(value)) {
        for (guint i = 0; i < gst_value_list_get_size(value); ++i) {
            AddRateRanges(gst_value_list_get_value(value, i), ranges);
        }
    }
}

// The first format name of a raw structure ("YUY2"), or the structure's media name.
std::string FormatNameOf(const GstStructure* structure)
{
    // Only the first entry of a format list names the published format. That agrees with
    // captureCaps, where gst_structure_fixate also settles a list on its first entry, so
    // reordering or choosing another entry here would describe pixels that are not captured.
    const GValue* value = gst_structure_get_value(structure, "format");
    if (value && GST_VALUE_HOLDS_LIST(value) && gst_value_list_get_size(value) > 0) {
        value = gst_value_list_get_value(value, 0);
    }
    // A string field may hold NULL ("format=(string)NULL").
    if (value && G_VALUE_HOLDS_STRING(value) && g_value_get_string(value) != nullptr) {
        return g_value_get_string(value);
    }
    return gst_structure_get_name(structure);
}

// JPEG is recognised by media name because such structures have no raw format to look up. A raw
// format without a case gives 0, and the format is still published with that codec and its name in
// the extensions.
FourCharCode CodecOf(const GstStructure* structure)
{
    if (gst_structure_has_name(structure, "image/jpeg")) {
        return FourCC("jpeg");
    }
    const std::string name = FormatNameOf(structure);
    switch (gst_video_format_from_string(name.c_str())) {
    case GST_VIDEO_FORMAT_BGRA:
        return kCVPixelFormatType_32BGRA;
    case GST_VIDEO_FORMAT_ARGB:
        return kCVPixelFormatType_32ARGB;
    case GST_VIDEO_FORMAT_UYVY:
        return kCVPixelFormatType_422YpCbCr8;
    case GST_VIDEO_FORMAT_YUY2:
        return FourCC("yuvs");
    case GST_VIDEO_FORMAT_NV12:
        return FourCC("420v");
    case GST_VIDEO_FORMAT_I420:
        return FourCC("y420");
    case GST_VIDEO_FORMAT_RGB:
        return 24; // kCVPixelFormatType_24RGB
    case GST_VIDEO_FORMAT_GRAY8:
        return FourCC("L008");
    default:
        return 0;
    }
}

NSRef<NSDictionary> VideoExtensions(const GstStructure* structure)
{
    // Keys and values are parallel arrays, so each push to one needs its push to the other. They
    // hold bare pointers: aspect is declared outside the if block so that its dictionary is still
    // alive when the outer one is built at the end.
    const GValue* value = gst_structure_get_value(structure, "pixel-aspect-ratio");
    if (value && GST_VALUE_HOLDS_LIST(value) && gst_value_list_get_size(value) > 0) {
        value = gst_value_list_get_value(value, 0);
    }
    std::vector<NSObject*> keys;
    std::vector<NSObject*> values;
    NSRef<NSDictionary> aspect;
    // A range means any aspect: nothing to publish, square pixels are assumed.
    if (value && GST_VALUE_HOLDS_FRACTION(value)) {
        auto horizontal = NSNumber::numberWithInt(gst_value_get_fraction_numerator(value));
        auto vertical = NSNumber::numberWithInt(gst_value_get_fraction_denominator(value));
        NSObject* spacingValues[] = {horizontal, vertical};
        NSObject* spacingKeys[] = {const_cast<NSString*>(kCVImageBufferPixelAspectRatioHorizontalSpacingKey),
                                   const_cast<NSString*>(kCVImageBufferPixelAspectRatioVerticalSpacingKey)};
        aspect = NSDictionary::dictionaryWithObjects(spacingValues, spacingKeys, 2);
        keys.push_back(const_cast<NSString*>(kCVImageBufferPixelAspectRatioKey));
        values.push_back(aspect);
    }
    auto name = NSString::stringWithStdString(FormatNameOf(structure));
    keys.push_back(const_cast<NSString*>(kCMFormatDescriptionExtension_FormatName));
    values.push_back(name);
    return NSDictionary::dictionaryWithObjects(values.data(), keys.data(), keys.size());
}

std::vector<std::pair<std::int32_t, std::int32_t>> SizesOf(const IntegerChoice& widths, const IntegerChoice& heights)
{
    std::vector<std::pair<std::int32_t, std::int32_t>> sizes;
    // With fixed values on both sides each width is paired with each height, in caps order, and
    // the common sizes play no part. Widths 640 and 1280 with heights 480 and 720 give four sizes,
    // 640x720 among them.
    if (!widths.isRange() && !heights.isRange()) {
        for (std::int32_t width : widths.values) {
            for (std::int32_t height : heights.values) {
                sizes.emplace_back(width, height);
            }
        }
        return sizes;
    }
    // The first is the default format: the largest up to 1920x1080, larger ones after the rest.
    for (const bool large : {false, true}) {
        // Widths 640 to 3840 with heights 480 to 2160 give 1920x1080, 1280x720, 1024x768, 800x600
        // and 640x480 in the first pass, then 3840x2160 and 2560x1440 in the second. If only one
        // side is a range, the fixed side filters through the same allows call.
        for (const auto& size : CapsFormatMapping::commonSizes()) {
            const bool isLarge = size.first > DefaultWidth || size.second > DefaultHeight;
            if (isLarge == large && widths.allows(size.first) && heights.allows(size.second)) {
                sizes.push_back(size);
            }
        }
    }
    // Keeps a device with unusual sizes from disappearing. A fixed width of 1600 with heights 1 to
    // 1200 matches no common size and gives 1600x1200. If either side has no value within
    // MaxDimension the list stays empty and the structure publishes nothing.
    if (sizes.empty()) {
        const auto width = widths.largest(CapsFormatMapping::MaxDimension);
        const auto height = heights.largest(CapsFormatMapping::MaxDimension);
        if (width && height) {
            sizes.emplace_back(*width, *height);
        }
    }
    return sizes;
}

void AddVideoFormats(const GstStructure* structure, std::vector<DeviceFormat>& formats)
{
    const auto widths = ReadIntegers(structure, "width");
    const auto heights = ReadIntegers(structure, "height");
    // Both dimensions are needed to describe a format, so the structure is dropped as a whole. A
    // missing framerate is treated more mildly: the formats are published with an empty list of
    // rate ranges.
    if (!widths || !heights) {
        VLOG(1) << "GStreamer caps without a size left out: " << gst_structure_get_name(structure);
        return;
    }
    std::vector<NSRef<AVFrameRateRange>> ranges;
    if (const GValue* rate = gst_structure_get_value(structure, "framerate")) {
        AddRateRanges(rate, ranges);
    }
    // The array is built from bare pointers, while ranges holds the references, so ranges must
    // stay in scope until it exists. The array, the extensions and the codec are worked out once
    // and shared by all sizes of this structure.
    std::vector<NSObject*> rangeObjects(ranges.begin(), ranges.end());
    auto rangeArray = NSArray::arrayWithVector(rangeObjects);
    auto extensions = VideoExtensions(structure);
    const FourCharCode codec = CodecOf(structure);
    for (const auto& [width, height] : SizesOf(*widths, *heights)) {
        // Sizes listed outright by the device reach this point unchecked, as only the range paths
        // of SizesOf keep to the limits. A bad size is skipped alone and the others of the
        // structure still go out.
        if (width <= 0 || height <= 0 || width > CapsFormatMapping::MaxDimension
            || height > CapsFormatMapping::MaxDimension) {
            continue;
        }
        CMFormatDescriptionRef description = nullptr;
        CMVideoFormatDescriptionCreate(nullptr, codec, width, height, extensions, &description);
        auto held = NSRef<opaqueCMFormatDescription>::adopt(const_cast<opaqueCMFormatDescription*>(description));
        DeviceFormat format;
        format.format = NSRef<AVCaptureDeviceFormat>::adopt(AVCaptureDeviceFormat::create(held, rangeArray));
        format.mediaType = kCMMediaType_Video;
        format.structure = GstHandle<GstStructure>::adopt(gst_structure_copy(structure));
        // Pins the size in the copy only, so the caller's caps stay as they were. Format,
        // framerate and aspect may still be lists or ranges here; captureCaps settles them when
        // the format is used.
        gst_structure_set(format.structure.get(), "width", G_TYPE_INT, width, "height", G_TYPE_INT, height, nullptr);
        formats.push_back(std::move(format));
    }
}

constexpr std::int32_t MaxSampleRate = 384000;
constexpr std::int32_t MaxChannels = 64;
// gst_audio_channel_get_fallback_mask knows default positions up to this many channels.
constexpr std::int32_t MaxPositionedChannels = 8;

// A list or a fixed value as it is; for a range the device's own value (when inside), then the
// common values inside, or the range's largest value up to limit when none is.
std::vector<std::int32_t> PickIntegers(const IntegerChoice& choice, const std::vector<std::int32_t>& common,
                                       std::int32_t limit, std::int32_t native)
{
    // Lists pass through without a look at limit, common or native, so the caller must still check
    // the values itself, as AddAudioFormats does for zero and for too many channels.
    if (!choice.isRange()) {
        return choice.values;
    }
    std::vector<std::int32_t> picked;
    if (native > 0 && native <= limit && choice.allows(native)) {
        picked.push_back(native);
    }
    for (std::int32_t value : common) {
        // Leaves out the native value, which is already first. A range of 8000 to 96000 with a
        // native rate of 32000 gives 32000, 48000, 44100, 16000; with a native rate of 48000 it
        // gives 48000, 44100, 16000.
        if (value != native && choice.allows(value)) {
            picked.push_back(value);
        }
    }
    if (picked.empty()) {
        if (const auto largest = choice.largest(limit)) {
            picked.push_back(*largest);
        }
    }
    return picked;
}

// The channel counts with a layout the plug-in maps (mono, stereo, quadraphonic).
bool HasMappedLayout(std::int32_t channels)
{
    // Must list the same counts as the named cases of LayoutTagFor. A count added to only one of
    // them would be published first with a discrete tag, or have a named layout and still be
    // offered as a downmix.
    return channels == 1 || channels == 2 || channels == 4;
}

AudioChannelLayoutTag LayoutTagFor(std::int32_t channels)
{
    switch (channels) {
    case 1:
        return kAudioChannelLayoutTag_Mono;
    case 2:
        return kAudioChannelLayoutTag_Stereo;
    case 4:
        return kAudioChannelLayoutTag_Quadraphonic;
    default:
        // The channel count goes into the low 16 bits, which the shifted tag leaves free, so six
        // channels give the tag with 6 in its lower half.
        return DiscreteInOrderTag | static_cast<AudioChannelLayoutTag>(channels);
    }
}

// The two counts differ only for a downmix. AddAudioFormats writes captured into the structure,
// from which captureCaps asks the device, and delivered into the description, from which
// deliveredAudioCaps and the repeat check read.
struct ChannelChoice {
    std::int32_t captured; // asked of the device
    std::int32_t delivered;
};

// Counts with a mapped layout first, in the device's order; then each other count, downmixed to
// stereo and mono (where the channels have default positions to mix from) and as it is.
std::vector<ChannelChoice> ChannelChoices(const std::vector<std::int32_t>& counts)
{
    // Counts 6 and 2 give, as captured to delivered, 2 to 2, 6 to 2, 6 to 1 and 6 to 6. Since
    // AddAudioFormats keeps the first format of a given delivered count, true stereo wins over the
    // downmix from six. A count of 16 has no default positions and gives 16 to 16 alone.
    std::vector<ChannelChoice> choices;
    for (std::int32_t channels : counts) {
        if (HasMappedLayout(channels)) {
            choices.push_back({channels, channels});
        }
    }
    for (std::int32_t channels : counts) {
        if (HasMappedLayout(channels)) {
            continue;
        }
        if (channels <= MaxPositionedChannels) {
            choices.push_back({channels, 2});
            choices.push_back({channels, 1});
        }
        choices.push_back({channels, channels});
    }
    return choices;
}

// Compares what is delivered, not what the structure asks of the device, so a downmix to stereo
// counts as a repeat of plain stereo. Video formats share the vector and are passed over first, as
// they have no audio description to read.
bool SameRateAndChannels(const DeviceFormat& format, std::int32_t rate, std::int32_t channels)
{
    if (format.mediaType != kCMMediaType_Audio) {
        return false;
    }
    const AudioStreamBasicDescription* asbd =
        CMAudioFormatDescriptionGetStreamBasicDescription(format.format->formatDescription());
    return asbd && asbd->mSampleRate == rate && asbd->mChannelsPerFrame == static_cast<UInt32>(channels);
}

void AddAudioFormats(const GstStructure* structure, CapsFormatMapping::NativeAudio native,
                     std::vector<DeviceFormat>& formats)
{
    const auto rates = ReadIntegers(structure, "rate");
    const auto channelCounts = ReadIntegers(structure, "channels");
    if (!rates) {
        VLOG(1) << "GStreamer audio caps without a rate left out";
        return;
    }
    const std::vector<std::int32_t> mono{1};
    // Caps that do not say how many channels they have, or say it in a form ReadIntegers does not
    // take, are treated as mono, and the count of 1 is then written into the format's structure.
    const auto counts = channelCounts
        ? PickIntegers(*channelCounts, CapsFormatMapping::commonChannelCounts(), MaxChannels, native.channels)
        : mono;
    const auto choices = ChannelChoices(counts);
    for (std::int32_t rate : PickIntegers(*rates, CapsFormatMapping::commonSampleRates(), MaxSampleRate, native.rate)) {
        for (const ChannelChoice& choice : choices) {
            if (rate <= 0 || choice.captured <= 0 || choice.captured > MaxChannels) {
                continue;
            }
            // Searches the formats of earlier structures too, not just this one. When a device
            // lists the same rate and channels once per sample format, the first structure in the
            // caps is the one kept for capture.
            const bool repeated = std::any_of(formats.begin(), formats.end(), [&](const DeviceFormat& existing) {
                return SameRateAndChannels(existing, rate, choice.delivered);
            });
            if (repeated) {
                continue;
            }
            AudioStreamBasicDescription asbd{};
            asbd.mSampleRate = rate;
            asbd.mFormatID = kAudioFormatLinearPCM;
            asbd.mFormatFlags = kAudioFormatFlagIsSignedInteger | kAudioFormatFlagIsPacked;
            asbd.mChannelsPerFrame = static_cast<UInt32>(choice.delivered);
            asbd.mBitsPerChannel = 16;
            asbd.mFramesPerPacket = 1;
            // Two bytes per 16-bit sample, interleaved: stereo has frames of 4 bytes, and as a
            // packet is one frame the packet size is the same. These must change together with the
            // S16LE that deliveredAudioCaps names.
            asbd.mBytesPerFrame = asbd.mChannelsPerFrame * 2;
            asbd.mBytesPerPacket = asbd.mBytesPerFrame;
            AudioChannelLayout layout{};
            layout.mChannelLayoutTag = LayoutTagFor(choice.delivered);
            CMFormatDescriptionRef description = nullptr;
            CMAudioFormatDescriptionCreate(nullptr, &asbd, sizeof layout, &layout, 0, nullptr, nullptr, &description);
            auto held = NSRef<opaqueCMFormatDescription>::adopt(const_cast<opaqueCMFormatDescription*>(description));
            DeviceFormat format;
            format.format = NSRef<AVCaptureDeviceFormat>::adopt(AVCaptureDeviceFormat::create(held, nullptr));
            format.mediaType = kCMMediaType_Audio;
            format.structure = GstHandle<GstStructure>::adopt(gst_structure_copy(structure));
            gst_structure_set(format.structure.get(), "rate", G_TYPE_INT, rate, "channels", G_TYPE_INT,
                              choice.captured, nullptr);
            formats.push_back(std::move(format));
        }
    }
}

// A positive whole number held as an int or, as PipeWire's properties hold everything, as text.
std::int32_t PositiveIntegerField(const GstStructure* properties, const char* name)
{
    const GValue* value = properties ? gst_structure_get_value(properties, name) : nullptr;
    std::int32_t number = 0;
    if (value && G_VALUE_HOLDS_INT(value)) {
        number = g_value_get_int(value);
    } else if (value && G_VALUE_HOLDS_STRING(value) && g_value_get_string(value)) {
        const std::string_view text = g_value_get_string(value);
        const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), number);
        // The text must be a number to its last character, so "48000" is taken and "48000 Hz"
        // counts as unknown. The reset is needed because from_chars has already stored 48000 when
        // it stops at the space.
        if (error != std::errc() || end != text.data() + text.size()) {
            number = 0;
        }
    }
    // Zero is the value for unknown, which PickIntegers tests for; folding negative numbers into
    // it leaves callers a single case. Null properties end here as zero too.
    return std::max(number, 0);
}

} // namespace

CapsFormatMapping::NativeAudio CapsFormatMapping::nativeAudioOf(const GstStructure* properties)
{
    return {PositiveIntegerField(properties, "audio.rate"), PositiveIntegerField(properties, "audio.channels")};
}

std::vector<DeviceFormat> CapsFormatMapping::formatsOf(const GstCaps* caps, bool video, bool audio, NativeAudio native)
{
    std::vector<DeviceFormat> formats;
    // ANY caps name no structure and so no size or rate to publish; they give the same empty list
    // as null caps.
    if (!caps || gst_caps_is_any(caps)) {
        return formats;
    }
    for (guint i = 0; i < gst_caps_get_size(caps); ++i) {
        const GstStructure* structure = gst_caps_get_structure(caps, i);
        if (video && (gst_structure_has_name(structure, "video/x-raw") || gst_structure_has_name(structure, "image/jpeg"))) {
            AddVideoFormats(structure, formats);
        } else if (audio && gst_structure_has_name(structure, "audio/x-raw")) {
            AddAudioFormats(structure, native, formats);
        } else {
            VLOG(1) << "GStreamer caps not published as a format: " << gst_structure_get_name(structure);
        }
    }
    return formats;
}

GstHandle<GstCaps> CapsFormatMapping::captureCaps(const DeviceFormat& format, CMTime frameDuration)
{
    // Works on a copy, so the same format can be captured again later at another frame duration.
    GstStructure* structure = gst_structure_copy(format.structure.get());
    if (format.mediaType == kCMMediaType_Video) {
        if (CMTIME_IS_VALID(frameDuration) && frameDuration.value > 0 && frameDuration.timescale > 0
            && frameDuration.value <= G_MAXINT) {
            // A duration of value/timescale seconds is timescale/value frames per second.
            const auto divisor = std::gcd(static_cast<std::int64_t>(frameDuration.timescale), frameDuration.value);
            gst_structure_set(structure, "framerate", GST_TYPE_FRACTION,
                              static_cast<gint>(frameDuration.timescale / divisor),
                              static_cast<gint>(frameDuration.value / divisor), nullptr);
        } else if (gst_structure_has_field(structure, "framerate")) {
            // Has to come before the general fixate below, which would settle a range on its
            // lowest rate. Here 5 to 60 becomes 30, and a list takes the entry closest to 30. The
            // aspect ratio is settled early for the same reason, towards square pixels.
            gst_structure_fixate_field_nearest_fraction(structure, "framerate", 30, 1);
        }
        if (gst_structure_has_field(structure, "pixel-aspect-ratio")) {
            gst_structure_fixate_field_nearest_fraction(structure, "pixel-aspect-ratio", 1, 1);
        }
    }
    gst_structure_fixate(structure);
    // Read only after fixating, when channels is a plain int that gst_structure_get_int can
    // return. Mono and stereo need no mask, and a mask the device gave is kept.
    gint channels = 0;
    if (format.mediaType == kCMMediaType_Audio && gst_structure_get_int(structure, "channels", &channels) && channels > 2
        && !gst_structure_has_field(structure, "channel-mask")) {
        // 0 past the channels GStreamer has default positions for: unpositioned, which audioconvert
        // passes on unmixed.
        gst_structure_set(structure, "channel-mask", GST_TYPE_BITMASK,
                          gst_audio_channel_get_fallback_mask(channels), nullptr);
    }
    GstCaps* caps = gst_caps_new_empty();
    // The caps take over the structure here, so it must not be freed or used afterwards; the
    // returned handle then owns the caps.
    gst_caps_append_structure(caps, structure);
    return GstHandle<GstCaps>::adopt(caps);
}

GstHandle<GstCaps> CapsFormatMapping::deliveredAudioCaps(const DeviceFormat& format)
{
    const AudioStreamBasicDescription* asbd =
        CMAudioFormatDescriptionGetStreamBasicDescription(format.format->formatDescription());
    // Taken from the description, so a six-channel capture published as stereo gives 2 here
    // although captureCaps asks the device for 6. Without a stream description both numbers are 0.
    const gint rate = asbd ? static_cast<gint>(asbd->mSampleRate) : 0;
    const gint channels = asbd ? static_cast<gint>(asbd->mChannelsPerFrame) : 0;
    return GstHandle<GstCaps>::adopt(gst_caps_new_simple("audio/x-raw", "format", G_TYPE_STRING, "S16LE", "layout",
                                                         G_TYPE_STRING, "interleaved", "rate", G_TYPE_INT, rate,
                                                         "channels", G_TYPE_INT, channels, nullptr));
}

const std::vector<std::pair<std::int32_t, std::int32_t>>& CapsFormatMapping::commonSizes()
{
    // The order is part of the result: SizesOf keeps it within each of its passes, so the first
    // size that fits up to 1920x1080 becomes the default format. Putting a smaller size earlier
    // would change that default.
    static const std::vector<std::pair<std::int32_t, std::int32_t>> sizes{
        {3840, 2160}, {2560, 1440}, {1920, 1080}, {1280, 720}, {1024, 768}, {800, 600}, {640, 480}, {640, 360},
        {320, 240},   {160, 120},
    };
    return sizes;
}

const std::vector<std::pair<std::int32_t, std::int32_t>>& CapsFormatMapping::commonFrameRates()
{
    // Denominators must be positive, as Less multiplies by them. The 1001 entries are exact
    // fractions, which gives their durations without rounding.
    static const std::vector<std::pair<std::int32_t, std::int32_t>> rates{
        {5, 1}, {10, 1}, {15, 1}, {24, 1}, {25, 1}, {30000, 1001}, {30, 1}, {50, 1}, {60000, 1001}, {60, 1}, {120, 1}, {240, 1},
    };
    return rates;
}

const std::vector<std::int32_t>& CapsFormatMapping::commonSampleRates()
{
    // For a range these follow the device's own rate in this order, so the first is the default
    // when that rate is unknown. PickIntegers does not hold them to its limit, so new entries must
    // stay within MaxSampleRate.
    static const std::vector<std::int32_t> rates{48000, 44100, 16000};
    return rates;
}

const std::vector<std::int32_t>& CapsFormatMapping::commonChannelCounts()
{
    static const std::vector<std::int32_t> channels{2, 1};
    return channels;
}

} // namespace KorosPlatform
