/*
 * Turns the capture devices a monitor reports into descriptions, then resolves what a user typed
 * to one device, setting and frame rate. Construction describes the devices, drops repeated IDs
 * and marks the defaults; the lookups after that only read the list. The pointers and references
 * they give out lead into that list, so they hold only as long as it stays unchanged. Choose finds
 * the device through lookUp, then takes its setting by index, by frame size or by default. A
 * request that Choose, Require or RequireFrameRate cannot meet ends in a UsageError, with names
 * and IDs from drivers escaped for the terminal.
 */
#include "backend/DeviceCatalog.h"

#include "base/TextEscape.h"
#include "base/UsageError.h"

#include <Interfaces/CaptureType.h>
#include <Interfaces/IAudioCaptureSettings.h>
#include <Interfaces/IVideoCaptureSettings.h>

#include <algorithm>
#include <cctype>
#include <charconv>

namespace KorosCapture {

namespace {

std::string KindName(int kind)
{
    // Only the video bit is tested, so a kind with both bits reads as video.
    return (kind & Koros::CaptureType::CAPTURE_VIDEO) != 0 ? "video" : "audio";
}

// Names are compared without case; ASCII folding covers the device names drivers give.
std::string FoldCase(std::string_view text)
{
    std::string folded(text);
    for (char& c : folded) {
        // The cast to unsigned char comes first because std::tolower is undefined for negative
        // values, which bytes above 127 are where char is signed.
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return folded;
}

std::string WithArticle(int kind)
{
    return (kind & Koros::CaptureType::CAPTURE_VIDEO) != 0 ? "a video" : "an audio";
}

} // namespace

// Asks the device for both kinds of setting at once and reads the format details through the video
// or audio interface of each. A setting that has neither interface is still listed, with its name
// and capture type only.
DeviceDescription DeviceCatalog::Describe(const Pellix::SP<Koros::ICaptureDevice>& device)
{
    DeviceDescription description;
    description.device = device;
    description.id = device->GetID();
    description.name = device->GetDisplayName();
    description.captureType = device->GetSupportedCaptureType();
    const std::vector<Pellix::SP<Koros::ICaptureSettings>> settings =
        device->GetAvailableSettings(Koros::CaptureType::CAPTURE_AUDIO_VIDEO);
    for (const Pellix::SP<Koros::ICaptureSettings>& setting : settings) {
        if (!setting) {
            continue;
        }
        SettingDescription entry;
        // The index is the place in the list being built, so skipped null settings leave no gap
        // and Choose can use the number directly as a subscript.
        entry.index = description.settings.size();
        entry.name = setting->GetDisplayName();
        entry.captureType = setting->GetSupportedCaptureType();
        entry.settings = setting;
        if (const auto* video = dynamic_cast<const Koros::IVideoCaptureSettings*>(setting.get())) {
            entry.frameRates = video->GetSupportedFrameRates();
            // Ascending order makes the rates listed in RequireFrameRate's error read from low to
            // high, and lets the lower of two equally near rates win in MatchFrameRate.
            std::sort(entry.frameRates.begin(), entry.frameRates.end());
            if (const auto codec = video->GetFormatCodec()) {
                const Pellix::Conf::FrameInfo info = codec->GetFrameInfo();
                entry.width = info.width;
                entry.height = info.height;
            }
        } else if (const auto* audio = dynamic_cast<const Koros::IAudioCaptureSettings*>(setting.get())) {
            if (const auto codec = audio->GetFormatCodec()) {
                const Pellix::Conf::SampleInfo info = codec->GetSampleInfo();
                entry.sampleRate = info.sampleRate;
                entry.channels = info.channels;
            }
            // Reached with zero both when there is no codec and when the codec reports no
            // channels. The count read from the name goes into a field of its own, so channels
            // keeps only what the codec said.
            if (entry.channels == 0) {
                entry.channelsWithoutLayout = ChannelCountInName(entry.name);
            }
        }
        description.settings.push_back(std::move(entry));
    }
    return description;
}

DeviceCatalog::DeviceCatalog(const std::vector<Pellix::SP<Koros::ICaptureDevice>>& devices)
{
    for (const Pellix::SP<Koros::ICaptureDevice>& device : devices) {
        if (!device) {
            continue;
        }
        DeviceDescription description = Describe(device);
        // The first device with an ID wins and later ones are dropped, since an ID must lead to a
        // single entry. A dropped device takes no index either.
        if (Find(description.id) == nullptr) {
            m_devices.push_back(std::move(description));
        }
    }
    // Runs only once the list is complete: DefaultDevice returns a pointer into m_devices, which a
    // further push_back could invalidate. One device may be the default for both kinds, hence the
    // bits are added rather than assigned.
    for (const int kind : {Koros::CaptureType::CAPTURE_VIDEO, Koros::CaptureType::CAPTURE_AUDIO}) {
        const DeviceDescription* chosen = DefaultDevice(kind);
        for (DeviceDescription& device : m_devices) {
            if (&device == chosen) {
                device.defaultFor |= kind;
            }
        }
    }
}

DeviceCatalog DeviceCatalog::FromMonitor(const Koros::IDeviceMonitor& monitor)
{
    return DeviceCatalog(monitor.availableDevices(Koros::CaptureType::CAPTURE_AUDIO_VIDEO));
}

const DeviceDescription* DeviceCatalog::Find(std::string_view id) const noexcept
{
    for (const DeviceDescription& device : m_devices) {
        if (device.id == id) {
            return &device;
        }
    }
    return nullptr;
}

std::string DeviceCatalog::SourceProblemsText() const
{
    return m_sourceProblems.empty() ? "" : " (the device source reported: " + EscapeForTerminal(m_sourceProblems) + ")";
}

std::string DeviceCatalog::availableIds() const
{
    if (m_devices.empty()) {
        return "no capture devices are available" + SourceProblemsText();
    }
    std::string list;
    for (const DeviceDescription& device : m_devices) {
        list += (list.empty() ? "" : ", ") + EscapeForTerminal(device.id);
    }
    return "available devices: " + list + " (by ID, by index from 0 as 'koros-capture devices' lists them, or by a "
                                          "part of the name)";
}

// Tries an exact ID, then an index, then a part of the name, and returns null when none fits. The
// ID goes first so that a device whose ID is "1" can still be reached by it, even though 1 is also
// an index.
const DeviceDescription* DeviceCatalog::lookUp(std::string_view text) const
{
    if (const DeviceDescription* device = Find(text)) {
        return device;
    }
    std::size_t index = 0;
    const char* const end = text.data() + text.size();
    const auto [ptr, error] = std::from_chars(text.data(), end, index);
    // The whole text must be a number to count as an index: "2" is one, while "2nd" and "-1" go on
    // to the name search. So does a number too large for size_t, as from_chars reports an error
    // for it.
    if (!text.empty() && error == std::errc() && ptr == end) {
        // A number past the end is not tried as a part of a name: with three devices, "7" finds
        // nothing even if a name contains a 7.
        return index < m_devices.size() ? &m_devices[index] : nullptr;
    }
    // An empty text would be found in each name, and so would pick a lone device or report an
    // ambiguity.
    if (text.empty()) {
        return nullptr;
    }
    const std::string wanted = FoldCase(text);
    std::vector<const DeviceDescription*> named;
    for (const DeviceDescription& device : m_devices) {
        if (FoldCase(device.name).find(wanted) != std::string::npos) {
            named.push_back(&device);
        }
    }
    // Several matches are refused even if one name equals the text in full: with "Cam" and "Cam 2"
    // present, "cam" is ambiguous. The numbers in the message are the indexes this function
    // accepts.
    if (named.size() > 1) {
        std::string candidates;
        for (const DeviceDescription* device : named) {
            candidates += (candidates.empty() ? "" : ", ") + std::to_string(device - m_devices.data()) + " " +
                          EscapeForTerminal(device->id) + " (" + EscapeForTerminal(device->name) + ")";
        }
        throw UsageError(Quoted(text) + " is part of the names of several devices: " + candidates +
                         "; give more of the name, the index or the ID");
    }
    return named.empty() ? nullptr : named.front();
}

void DeviceCatalog::refuseUnknown(std::string_view text) const
{
    throw UsageError("unknown device " + Quoted(text) + "; " + availableIds());
}

const DeviceDescription& DeviceCatalog::Require(std::string_view text) const
{
    if (const DeviceDescription* device = lookUp(text)) {
        return *device;
    }
    refuseUnknown(text);
}

// Needs wish.size to be set, as it is dereferenced unchecked; Choose calls this only then.
// Settings of the other kind are passed over and do not appear among the sizes in the error.
const SettingDescription& DeviceCatalog::settingOfSize(const DeviceDescription& device, int kind,
                                                       const VideoWish& wish) const
{
    const SettingDescription* sized = nullptr;
    std::string sizes;
    for (const SettingDescription& setting : device.settings) {
        if ((setting.captureType & kind) == 0) {
            continue;
        }
        const std::string size = std::to_string(setting.width) + "x" + std::to_string(setting.height);
        if (sizes.find(size) == std::string::npos) {
            sizes += (sizes.empty() ? "" : ", ") + size;
        }
        if (FrameSize{setting.width, setting.height} != *wish.size) {
            continue;
        }
        // The first setting of the size is kept, and gives way only to one that offers the wished
        // rate when it does not itself. For 60 fps, a first setting with 30 loses to a later one
        // with 60; if none has 60, the first stays.
        if (sized == nullptr || (wish.rate && !MatchFrameRate(*sized, *wish.rate) && MatchFrameRate(setting, *wish.rate))) {
            sized = &setting;
        }
    }
    if (sized == nullptr) {
        throw UsageError("device " + Quoted(device.id) + " (" + EscapeForTerminal(device.name) + ") offers no " +
                         std::to_string(wish.size->width) + "x" + std::to_string(wish.size->height) + " " +
                         KindName(kind) + " setting; its sizes: " + (sizes.empty() ? "none" : sizes));
    }
    return *sized;
}

DeviceCatalog::Choice DeviceCatalog::Choose(const DeviceSelection& selection, int kind, const VideoWish& wish) const
{
    Choice choice;
    std::optional<std::size_t> index;
    // The whole text is tried before its split form, so an ID that itself contains the separator
    // is found as it stands.
    choice.device = lookUp(selection.text);
    if (choice.device == nullptr && selection.splitDevice) {
        choice.device = lookUp(*selection.splitDevice);
        if (choice.device != nullptr && !selection.splitIndex) {
            throw UsageError(Quoted(selection.text.substr(selection.splitDevice->size() + 1)) +
                             " is not a setting index of " + Quoted(choice.device->id) +
                             " (a number that 'koros-capture settings " + EscapeForTerminal(choice.device->id) +
                             "' lists)");
        }
        index = selection.splitIndex;
    }
    if (choice.device == nullptr) {
        // With a valid index split off, only the device part is named as unknown; otherwise the
        // whole text is, since the split may not have been meant.
        refuseUnknown(selection.splitIndex ? *selection.splitDevice : selection.text);
    }
    const DeviceDescription& device = *choice.device;
    const std::string named = Quoted(device.id) + " (" + EscapeForTerminal(device.name) + ")";
    if ((device.captureType & kind) == 0) {
        throw UsageError("device " + named + " cannot capture " + KindName(kind) + "; it captures " +
                         DeviceDescription::KindsText(device.captureType));
    }
    if (index && wish.size) {
        throw UsageError("--size and a setting index (" + Quoted(selection.text) + ") both choose the setting; give one");
    }
    if (!index && wish.size) {
        choice.setting = &settingOfSize(device, kind, wish);
        return choice;
    }
    if (!index) {
        choice.setting = device.DefaultSetting(kind);
        if (choice.setting == nullptr) {
            throw UsageError("device " + named + " offers no " + KindName(kind) + " setting");
        }
        return choice;
    }
    if (*index >= device.settings.size()) {
        throw UsageError("device " + named + " has no setting " + std::to_string(*index) +
                         (device.settings.empty() ? "; it has no settings"
                                                  : "; its settings are 0 to " +
                                                        std::to_string(device.settings.size() - 1)) +
                         " (see: koros-capture settings " + EscapeForTerminal(device.id) + ")");
    }
    choice.setting = &device.settings[*index];
    // Needed besides the device check above: a device that captures both kinds can have settings
    // that serve only one of them.
    if ((choice.setting->captureType & kind) == 0) {
        throw UsageError("setting " + std::to_string(*index) + " of device " + Quoted(device.id) + " (" +
                         EscapeForTerminal(choice.setting->name) + ") is not " + WithArticle(kind) + " setting");
    }
    return choice;
}

// The first pass prefers a device that captures this kind alone, the second accepts one that also
// captures the other. Both demand a setting of the kind, so a device without one is not chosen;
// null means no device qualifies.
const DeviceDescription* DeviceCatalog::DefaultDevice(int kind) const noexcept
{
    for (const DeviceDescription& device : m_devices) {
        if ((device.captureType & Koros::CaptureType::CAPTURE_AUDIO_VIDEO) == kind && device.FirstSetting(kind)) {
            return &device;
        }
    }
    for (const DeviceDescription& device : m_devices) {
        if ((device.captureType & kind) != 0 && device.FirstSetting(kind)) {
            return &device;
        }
    }
    return nullptr;
}

// Picks the highest rate not above 30: from 15, 30000/1001 and 60 it takes 30000/1001. Empty when
// the setting lists no rates or only faster ones, so callers must handle that.
std::optional<FrameRate> DeviceCatalog::DefaultFrameRate(const SettingDescription& setting)
{
    const FrameRate highestDefault(30);
    std::optional<FrameRate> chosen;
    for (const FrameRate& rate : setting.frameRates) {
        if (rate <= highestDefault && (!chosen || rate > *chosen)) {
            chosen = rate;
        }
    }
    return chosen;
}

std::optional<FrameRate> DeviceCatalog::MatchFrameRate(const SettingDescription& setting, const FrameRate& wanted)
{
    std::optional<FrameRate> nearest;
    for (const FrameRate& rate : setting.frameRates) {
        const FrameRate off = boost::abs(rate - wanted);
        // Accepts a rate at most a thousandth of the wanted one away, and keeps the nearest. For
        // 2997/100, an offered 30000/1001 is about 0.00003 off and fits, while 30 is 0.03 off, and
        // 0.03 times 1000 exceeds 29.97. For a wanted 30, 30000/1001 fits too, but an offered 30
        // wins with no difference at all.
        if (off * 1000 <= wanted && (!nearest || off < boost::abs(*nearest - wanted))) {
            nearest = rate;
        }
    }
    return nearest;
}

FrameRate DeviceCatalog::RequireFrameRate(const DeviceDescription& device, const SettingDescription& setting,
                                          const FrameRate& wanted)
{
    if (const std::optional<FrameRate> matched = MatchFrameRate(setting, wanted)) {
        // Returns the rate as the setting offers it, not as it was typed: 29.97 comes back as
        // 30000/1001.
        return *matched;
    }
    std::string rates;
    for (const FrameRate& rate : setting.frameRates) {
        rates += (rates.empty() ? "" : ", ") + DescribeFrameRate(rate);
    }
    throw UsageError("frame rate " + DescribeFrameRate(wanted) + " is not offered by setting " +
                     std::to_string(setting.index) + " (" + EscapeForTerminal(setting.name) + ") of device " +
                     Quoted(device.id) + "; offered rates: " + (rates.empty() ? "none" : rates));
}

} // namespace KorosCapture
