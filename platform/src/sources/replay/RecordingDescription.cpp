/*
 * Turns the text of devices.json into a RecordingDescription, checking each value as it is read,
 * and works out the order in which a device's settings are listed for replay.
 * ReadRecordingDescription hands the text to Read, which checks the document and its
 * schemaVersion, takes the file names, and then reads the devices one by one through ReadDevice,
 * which in turn uses ReadFormat for each setting. The first failed check throws ReplayError, so a
 * caller gets a whole description or none. The "where" string passed down the calls names the
 * place in the document for the message. Members that no reader looks up are ignored.
 */
#include "RecordingDescription.h"

#include <nlohmann/json.hpp>

#include <charconv>
#include <cstdint>
#include <limits>
#include <set>

namespace KorosPlatform::Replay {

namespace {

using Json = nlohmann::json;

// A rate n/d is the duration d/n: n becomes a CMTime's 32-bit timescale, d its value, which the back end
// takes up to 32 bits unsigned.
constexpr std::int64_t LARGEST_NUMERATOR = std::numeric_limits<std::int32_t>::max();
constexpr std::int64_t LARGEST_DENOMINATOR = std::numeric_limits<std::uint32_t>::max();

// Being noreturn lets callers carry on after a failed check as if the value were good, with no
// return of their own.
[[noreturn]] void Refuse(const std::string& where, const std::string& what)
{
    throw ReplayError("devices.json: " + where + " " + what);
}

// The result refers into the parsed document, so it is valid only while that document lives. A
// member that is present but null counts as found; its type is for the caller to check.
const Json& Member(const Json& object, const char* key, const std::string& where)
{
    const auto found = object.find(key);
    if (found == object.end()) {
        Refuse(where, std::string("has no \"") + key + "\"");
    }
    return *found;
}

std::string Text(const Json& object, const char* key, const std::string& where, bool mayBeEmpty = false)
{
    const Json& value = Member(object, key, where);
    // The type is tested first because get_ref throws nlohmann's own exception on a value that is
    // not a string, which would lose the place in the message.
    if (!value.is_string() || (!mayBeEmpty && value.get_ref<const std::string&>().empty())) {
        Refuse(where, std::string("\"") + key + "\" is not a" + (mayBeEmpty ? "" : " non-empty") + " string");
    }
    return value.get<std::string>();
}

// Both bounds are inclusive. A number written with a fraction or exponent, such as 2.0, is refused
// even when its value is whole, since nlohmann stores it as floating point.
std::int64_t Integer(const Json& object, const char* key, std::int64_t lowest, std::int64_t highest,
                     const std::string& where)
{
    const Json& value = Member(object, key, where);
    const bool whole = value.is_number_integer();
    // nlohmann keeps non-negative integers as unsigned 64-bit, and a large one would turn negative
    // when read as signed. Anything above the upper bound therefore becomes highest + 1, which the
    // range check then refuses. This needs a highest below the largest 64-bit value, or the
    // addition overflows.
    const std::int64_t number =
        !whole ? 0
        : value.is_number_unsigned() && value.get<std::uint64_t>() > static_cast<std::uint64_t>(highest)
            ? highest + 1
            : value.get<std::int64_t>();
    if (!whole || number < lowest || number > highest) {
        Refuse(where, std::string("\"") + key + "\" is not a whole number from " + std::to_string(lowest) + " to " +
                          std::to_string(highest));
    }
    return number;
}

// "n/d" with both terms from 1 to their largest.
std::optional<RecordedRate> ParseRatio(const Json& value, std::int64_t largestDenominator)
{
    if (!value.is_string()) {
        return std::nullopt;
    }
    const std::string& text = value.get_ref<const std::string&>();
    const auto slash = text.find('/');
    if (slash == std::string::npos) {
        return std::nullopt;
    }
    RecordedRate rate;
    const char* const begin = text.data();
    const char* const end = begin + text.size();
    // from_chars skips no spaces and takes no plus sign, so the text must be digits right up to
    // the slash. "30000/1001" gives 30000 and 1001.
    const auto numerator = std::from_chars(begin, begin + slash, rate.numerator);
    const auto denominator = std::from_chars(begin + slash + 1, end, rate.denominator);
    // Both pointer checks demand that a term is used up: "30/1.5" stops at the point and "1/2/3"
    // at the second slash, and both are refused. An empty term, as in "/1", fails through ec, and
    // a minus sign gets as far as the test against 1.
    if (numerator.ec != std::errc() || numerator.ptr != begin + slash || denominator.ec != std::errc() ||
        denominator.ptr != end || rate.numerator < 1 || rate.denominator < 1 || rate.numerator > LARGEST_NUMERATOR ||
        rate.denominator > largestDenominator) {
        return std::nullopt;
    }
    return rate;
}

RecordedFormat ReadFormat(const Json& setting, const std::string& where)
{
    if (!setting.is_object()) {
        Refuse(where, "is not an object");
    }
    RecordedFormat format;
    format.name = Text(setting, "name", where, true);
    // The range lets 3 through; the last branch below refuses it.
    const std::int64_t captureType = Integer(setting, "captureType", 2, 4, where);
    if (captureType == 4) {
        format.kind = RecordedFormat::Kind::Video;
        format.width = static_cast<int>(Integer(setting, "width", 1, 16384, where));
        format.height = static_cast<int>(Integer(setting, "height", 1, 16384, where));
        const Json& rates = Member(setting, "frameRates", where);
        if (!rates.is_array()) {
            Refuse(where, "\"frameRates\" is not an array");
        }
        // An empty array is accepted and leaves the format without rates.
        for (const Json& text : rates) {
            const auto rate = ParseRatio(text, LARGEST_DENOMINATOR);
            if (!rate) {
                Refuse(where,
                       "has a frame rate that is not \"n/d\" with n from 1 to 2147483647 and d from 1 to 4294967295");
            }
            format.rates.push_back(*rate);
        }
        // A missing or null pixelAspect keeps the 1:1 default of RecordedFormat.
        const auto aspect = setting.find("pixelAspect");
        if (aspect != setting.end() && !aspect->is_null()) {
            // Both terms are held to the signed 32-bit limit here, unlike a rate's denominator,
            // because they are narrowed to int below.
            const auto spacing = ParseRatio(*aspect, LARGEST_NUMERATOR);
            if (!spacing) {
                Refuse(where, "\"pixelAspect\" is not \"h/v\" with terms from 1 to 2147483647");
            }
            format.aspectHorizontal = static_cast<int>(spacing->numerator);
            format.aspectVertical = static_cast<int>(spacing->denominator);
        }
    } else if (captureType == 2) {
        format.kind = RecordedFormat::Kind::Audio;
        format.sampleRate = static_cast<int>(Integer(setting, "sampleRate", 1, 768000, where));
        format.channels = static_cast<int>(Integer(setting, "channels", 1, 32, where));
    } else {
        Refuse(where, "\"captureType\" is neither 2 (audio) nor 4 (video)");
    }
    return format;
}

// Empty when the recording has no stream of this kind, whether the member is missing or null.
// Otherwise the index is checked against device.formats, which must already be filled.
std::optional<std::size_t> RecordedSetting(const Json& recorded, const char* kind, const RecordedDevice& device,
                                           RecordedFormat::Kind expected, const std::string& where)
{
    const auto found = recorded.find(kind);
    if (found == recorded.end() || found->is_null()) {
        return std::nullopt;
    }
    // With three settings the index may be 0 to 2. With none the upper bound is -1, so every index
    // is refused.
    const auto index = static_cast<std::size_t>(
        Integer(recorded, kind, 0, static_cast<std::int64_t>(device.formats.size()) - 1, where + " \"recorded\""));
    if (device.formats[index].kind != expected) {
        Refuse(where, std::string("records ") + kind + " with setting " + std::to_string(index) + ", which is not " +
                          (expected == RecordedFormat::Kind::Video ? "a video" : "an audio") + " setting");
    }
    return index;
}

RecordedDevice ReadDevice(const Json& object, const std::string& where)
{
    if (!object.is_object()) {
        Refuse(where, "is not an object");
    }
    RecordedDevice device;
    device.id = Text(object, "id", where);
    device.name = Text(object, "name", where, true);
    // The value is a set of bits, 2 for audio and 4 for video, so 6 sets both flags. The range
    // also admits 3 and 5, which are refused separately.
    const std::int64_t captureType = Integer(object, "captureType", 2, 6, where);
    device.audio = (captureType & 2) != 0;
    device.video = (captureType & 4) != 0;
    if (captureType == 3 || captureType == 5) {
        Refuse(where, "\"captureType\" is not 2 (audio), 4 (video) or 6 (both)");
    }
    const Json& settings = Member(object, "settings", where);
    if (!settings.is_array()) {
        Refuse(where, "\"settings\" is not an array");
    }
    for (std::size_t i = 0; i < settings.size(); ++i) {
        const std::string settingWhere = where + " setting " + std::to_string(i);
        RecordedFormat format = ReadFormat(settings[i], settingWhere);
        // Recorded indexes are used as positions in formats, so a setting's own index has to agree
        // with its place: the third setting must say 2.
        if (Integer(settings[i], "index", 0, std::numeric_limits<std::int32_t>::max(), settingWhere) !=
            static_cast<std::int64_t>(i)) {
            Refuse(settingWhere, "has an \"index\" other than its position");
        }
        if ((format.kind == RecordedFormat::Kind::Video && !device.video) ||
            (format.kind == RecordedFormat::Kind::Audio && !device.audio)) {
            Refuse(settingWhere, "is of a kind its device does not capture");
        }
        device.formats.push_back(std::move(format));
    }
    const Json& recorded = Member(object, "recorded", where);
    if (!recorded.is_object()) {
        Refuse(where, "\"recorded\" is not an object");
    }
    // Read after the loop because both the bounds and the kind of the setting are checked against
    // the finished formats.
    device.recordedVideo = RecordedSetting(recorded, "video", device, RecordedFormat::Kind::Video, where);
    device.recordedAudio = RecordedSetting(recorded, "audio", device, RecordedFormat::Kind::Audio, where);
    if (!device.recordedVideo && !device.recordedAudio) {
        Refuse(where, "records nothing (\"recorded\" names no setting)");
    }
    return device;
}

// A name of a file beside devices.json: never a path elsewhere.
std::string FileName(const Json& files, const char* key, bool required)
{
    // The find comes first because operator[] on a const object requires the key to exist. An
    // optional name that is missing or null gives an empty string.
    if (!required && (files.find(key) == files.end() || files[key].is_null())) {
        return "";
    }
    std::string name = Text(files, key, "\"files\"");
    if (name.find('/') != std::string::npos || name == "." || name == "..") {
        Refuse("\"files\"", std::string("\"") + key + "\" is not a file name in the recording's folder");
    }
    return name;
}

RecordingDescription Read(std::string_view text)
{
    // With exceptions turned off, malformed text gives a discarded value instead of a throw.
    const Json document = Json::parse(text.begin(), text.end(), nullptr, false);
    if (document.is_discarded()) {
        throw ReplayError("devices.json is not JSON");
    }
    if (!document.is_object()) {
        throw ReplayError("devices.json is not a JSON object");
    }
    // Checked before any other member, so a document of another version is refused for its version
    // and not for some member that differs.
    if (Integer(document, "schemaVersion", 0, std::numeric_limits<std::int32_t>::max(), "the document") != 1) {
        throw ReplayError("devices.json has a schemaVersion other than 1, which this replay does not know");
    }
    RecordingDescription description;
    const Json& files = Member(document, "files", "the document");
    if (!files.is_object()) {
        Refuse("\"files\"", "is not an object");
    }
    description.recording = FileName(files, "recording", true);
    description.events = FileName(files, "events", true);
    description.summary = FileName(files, "summary", false);
    const Json& devices = Member(document, "devices", "the document");
    if (!devices.is_array() || devices.empty()) {
        Refuse("\"devices\"", "is not an array of at least one device");
    }
    std::set<std::string> ids;
    for (std::size_t i = 0; i < devices.size(); ++i) {
        RecordedDevice device = ReadDevice(devices[i], "device " + std::to_string(i));
        // insert reports false in second when the ID is already in the set.
        if (!ids.insert(device.id).second) {
            Refuse("device " + std::to_string(i), "has the ID of an earlier device");
        }
        description.devices.push_back(std::move(device));
    }
    const auto count = [&description](bool video) {
        std::size_t n = 0;
        for (const RecordedDevice& device : description.devices) {
            n += (video ? device.recordedVideo : device.recordedAudio) ? 1 : 0;
        }
        return n;
    };
    // Only the upper limit needs checking: ReadDevice has already refused a device that records
    // neither kind.
    if (count(true) > 1 || count(false) > 1) {
        throw ReplayError("devices.json names more than one device recording video, or audio; a recording has one "
                          "track of each");
    }
    return description;
}

} // namespace

// With four settings, recorded video 2 and recorded audio 0, the order is 2, 0, 1, 3. Each index
// appears once, since ReadDevice ensures the two recorded settings differ in kind.
std::vector<std::size_t> ReplayedSettingOrder(const RecordedDevice& device)
{
    std::vector<std::size_t> order;
    for (const std::optional<std::size_t>& recorded : {device.recordedVideo, device.recordedAudio}) {
        if (recorded) {
            order.push_back(*recorded);
        }
    }
    for (std::size_t index = 0; index < device.formats.size(); ++index) {
        // An empty optional compares unequal to every index, so a kind that was not recorded holds
        // nothing back.
        if (index != device.recordedVideo && index != device.recordedAudio) {
            order.push_back(index);
        }
    }
    return order;
}

// A ReplayError from the checks passes through unchanged, as it is not a Json::exception; only the
// library's own errors are rewrapped.
RecordingDescription ReadRecordingDescription(std::string_view text)
{
    try {
        return Read(text);
    } catch (const Json::exception& error) {
        throw ReplayError(std::string("devices.json: ") + error.what());
    }
}

} // namespace KorosPlatform::Replay
