/*
 * Checks how a catalogue built from fake devices describes them, how a user's text is turned into
 * a device and one of its settings, and what the refusals say. The texts go through
 * DeviceSelection::Parse and then Choose, or straight to Require when only a device is wanted.
 * Most tests share one fixture whose device order matters, as indexes and defaults depend on it;
 * tests that need other sizes, rates or names build a catalogue of their own. Refusals are matched
 * by parts of their message, so the wording around those parts may change freely.
 */
#include "backend/DeviceCatalog.h"
#include "backend/DeviceJson.h"
#include "base/UsageError.h"

#include "fakes/Fakes.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <optional>
#include <vector>

namespace KorosCapture {
namespace {

using Koros::CaptureType;
using Testing::FakeAudioSettings;
using Testing::FakeDevice;
using Testing::FakeVideoSettings;
using testing::AllOf;
using testing::HasSubstr;

// The order of the rates matters to the fake, which starts at the last one.
Pellix::SP<Koros::ICaptureSettings> Video(int width, int height, std::vector<FrameRate> rates)
{
    return Pellix::SP<Koros::ICaptureSettings>(new FakeVideoSettings(width, height, std::move(rates)));
}

Pellix::SP<Koros::ICaptureSettings> Audio(long long rate, Pellix::Conf::ChannelLayout layout)
{
    return Pellix::SP<Koros::ICaptureSettings>(new FakeAudioSettings(rate, layout));
}

Pellix::SP<Koros::ICaptureDevice> Device(std::string id, std::string name,
                                         std::vector<Pellix::SP<Koros::ICaptureSettings>> settings)
{
    return Pellix::SP<Koros::ICaptureDevice>(new FakeDevice(std::move(id), std::move(name), std::move(settings)));
}

// Holds the devices that the tests name by position: card is 0, cam 1, usb:1 2 and mic 3. The
// fifth entry repeats the identifier cam and gets no index of its own. Adding or moving a device
// shifts these numbers and the lists expected in the messages.
class DeviceCatalogTest : public testing::Test {
protected:
    DeviceCatalog catalog{{
        Device("card", "Capture Card", {Video(720, 576, {FrameRate(25)}), Audio(48000, Pellix::Conf::CHANNEL_LAYOUT_STEREO)}),
        Device("cam", "Camera", {Video(640, 480, {FrameRate(15), FrameRate(30)}), Video(1280, 720, {FrameRate(30000, 1001)})}),
        // An identifier that ends like DEVICE:INDEX itself.
        Device("usb:1", "USB Camera", {Video(320, 240, {FrameRate(10)})}),
        Device("mic", "Microphone", {Audio(44100, Pellix::Conf::CHANNEL_LAYOUT_MONO)}),
        Device("cam", "Camera listed again", {}),
    }};

    // Gives the text of the refusal so that callers can look for parts of it. An accepted argument
    // is recorded as a failure and gives an empty text; any other exception goes through to the
    // test framework.
    std::string chooseError(const std::string& argument, int kind) const
    {
        try {
            catalog.Choose(DeviceSelection::Parse(argument), kind);
        } catch (const UsageError& error) {
            return error.what();
        }
        // ADD_FAILURE and not FAIL, because FAIL returns without a value and this method has to
        // return a string.
        ADD_FAILURE() << argument << " was accepted";
        return {};
    }
};

TEST_F(DeviceCatalogTest, DescribesDevicesOnceWithIndexedSettings)
{
    // Five entries make four devices, as the second cam is dropped.
    ASSERT_EQ(catalog.Devices().size(), 4u);
    const DeviceDescription& card = catalog.Require("card");
    // The type combines the kinds of both settings, one video and one audio.
    EXPECT_EQ(card.captureType, CaptureType::CAPTURE_AUDIO_VIDEO);
    // Stops the test here if the size is wrong, since the lines below index into the list.
    ASSERT_EQ(card.settings.size(), 2u);
    EXPECT_EQ(card.settings[0].index, 0u);
    EXPECT_EQ(card.settings[0].width, 720);
    // Settings are numbered across kinds: the first audio setting of card is 1, not 0, because a
    // video setting precedes it.
    EXPECT_EQ(card.settings[1].index, 1u);
    EXPECT_EQ(card.settings[1].sampleRate, 48000);
    EXPECT_EQ(card.settings[1].channels, 2);
    // The first entry with an identifier wins, so the name is not "Camera listed again".
    EXPECT_EQ(catalog.Require("cam").name, "Camera");
}

TEST_F(DeviceCatalogTest, ChoosesTheDefaultSettingOfTheKindOrTheIndexedOne)
{
    // Without an index the first setting that fits the kind is wanted; setting 0 of card is video
    // and has to be passed over.
    const DeviceCatalog::Choice audio = catalog.Choose(DeviceSelection::Parse("card"), CaptureType::CAPTURE_AUDIO);
    EXPECT_EQ(audio.device->id, "card");
    EXPECT_EQ(audio.setting->index, 1u);

    const DeviceCatalog::Choice indexed = catalog.Choose(DeviceSelection::Parse("cam:1"), CaptureType::CAPTURE_VIDEO);
    EXPECT_EQ(indexed.device->id, "cam");
    EXPECT_EQ(indexed.setting->index, 1u);
    EXPECT_EQ(indexed.setting->width, 1280);

    // The whole text names a device before it is read as DEVICE:INDEX.
    const DeviceCatalog::Choice colon = catalog.Choose(DeviceSelection::Parse("usb:1"), CaptureType::CAPTURE_VIDEO);
    // Split at the colon, this text would ask for setting 1 of a device called usb. The identifier
    // wins, and the setting is the default one, 0.
    EXPECT_EQ(colon.device->id, "usb:1");
    EXPECT_EQ(colon.setting->index, 0u);
    // Here the whole text is no identifier, so the part after the last colon is the index and
    // usb:1 is the device.
    const DeviceCatalog::Choice colonIndexed =
        catalog.Choose(DeviceSelection::Parse("usb:1:0"), CaptureType::CAPTURE_VIDEO);
    EXPECT_EQ(colonIndexed.device->id, "usb:1");
}

// A device with open ranges lists sizes up to 4K, largest first, each starting at its highest rate.
TEST(DefaultSettingTest, TheLargestFrameUpTo1080pAndTheHighestRateUpTo30)
{
    const DeviceCatalog catalog{{
        Device("ranges", "Open ranges",
               {Video(3840, 2160, {FrameRate(30), FrameRate(240)}), Video(1920, 1080, {FrameRate(24), FrameRate(240)}),
                Video(1280, 720, {FrameRate(240)})}),
        Device("uhd", "Only 4K", {Video(3840, 2160, {FrameRate(60)}), Video(4096, 2160, {FrameRate(60)})}),
        Device("wide", "Wider than 1080p", {Video(2560, 1080, {FrameRate(30)}), Video(1920, 800, {FrameRate(30)})}),
    }};
    // In ranges, 3840x2160 is over the limit and 1920x1080 is the largest that fits. Nothing in
    // uhd fits, so the smaller of its two sizes is expected and not an error. In wide, 2560x1080
    // has a fitting height but too great a width, which shows that both sides are checked.
    const struct {
        const char* device;
        int width;
        int height;
    } cases[] = {{"ranges", 1920, 1080}, {"uhd", 3840, 2160}, {"wide", 1920, 800}};
    for (const auto& expected : cases) {
        const DeviceCatalog::Choice choice =
            catalog.Choose(DeviceSelection::Parse(expected.device), CaptureType::CAPTURE_VIDEO);
        EXPECT_EQ(choice.setting->width, expected.width) << expected.device;
        EXPECT_EQ(choice.setting->height, expected.height) << expected.device;
    }

    // The limit of 30 is inclusive, and 30000/1001, about 29.97, falls under it. When each rate is
    // above 30, or none is listed, there is no default; the highest or lowest rate is not used in
    // its place.
    const struct {
        std::vector<FrameRate> rates;
        std::optional<FrameRate> expected;
    } rates[] = {
        {{FrameRate(15), FrameRate(30)}, FrameRate(30)},
        {{FrameRate(30000, 1001), FrameRate(60)}, FrameRate(30000, 1001)},
        {{FrameRate(5), FrameRate(24), FrameRate(240)}, FrameRate(24)},
        {{FrameRate(60), FrameRate(120)}, std::nullopt},
        {{}, std::nullopt},
    };
    for (const auto& expected : rates) {
        // DefaultFrameRate is static and looks at one setting, so a bare description with nothing
        // but rates is enough.
        SettingDescription setting;
        setting.frameRates = expected.rates;
        EXPECT_EQ(DeviceCatalog::DefaultFrameRate(setting), expected.expected) << setting.frameRates.size();
    }
}

// People name devices as `devices` lists them; IDs come first, so an ID that looks like an index or a
// name part still means its own device.
TEST_F(DeviceCatalogTest, NamesADeviceByIdIndexOrAUniquePartOfItsName)
{
    // "cam" is also part of two names, yet as an identifier it is not ambiguous. "MICRO" shows
    // that case is ignored, and "usb" is found in one name only. "0", "3" and "2" are positions in
    // the fixture's list.
    const struct {
        const char* text;
        const char* id;
    } cases[] = {{"cam", "cam"},  {"0", "card"},          {"3", "mic"},          {"MICRO", "mic"},
                 {"usb", "usb:1"}, {"capture card", "card"}, {"usb:1", "usb:1"}, {"2", "usb:1"}};
    for (const auto& expected : cases) {
        EXPECT_EQ(catalog.Require(expected.text).id, expected.id) << expected.text;
    }
    // A part of a name can carry a setting index as well.
    const DeviceCatalog::Choice named = catalog.Choose(DeviceSelection::Parse("usb camera:0"), CaptureType::CAPTURE_VIDEO);
    EXPECT_EQ(named.device->id, "usb:1");
    // The first 1 is the position of cam in the list, the second the index of its setting.
    const DeviceCatalog::Choice indexed = catalog.Choose(DeviceSelection::Parse("1:1"), CaptureType::CAPTURE_VIDEO);
    EXPECT_EQ(indexed.device->id, "cam");
    EXPECT_EQ(indexed.setting->index, 1u);
}

TEST_F(DeviceCatalogTest, SizeChoosesTheSettingPreferringOneWithTheRate)
{
    // Settings 0 and 2 share a size and differ only in rate, so the index returned tells which
    // rule decided.
    const DeviceCatalog sized{{
        Device("cam", "Camera",
               {Video(1280, 720, {FrameRate(10)}), Video(640, 480, {FrameRate(30)}), Video(1280, 720, {FrameRate(30000, 1001)})}),
    }};
    const auto choose = [&sized](VideoWish wish) {
        return sized.Choose(DeviceSelection::Parse("cam"), CaptureType::CAPTURE_VIDEO, wish).setting->index;
    };
    // With no rate wished for, the first setting of that size is taken.
    EXPECT_EQ(choose({FrameSize{1280, 720}, std::nullopt}), 0u);
    EXPECT_EQ(choose({FrameSize{1280, 720}, FrameRate(30)}), 2u) << "30 is within 0.1% of 30000/1001";
    // A rate that no setting of the size offers does not fail here; the choice falls back to the
    // first one of that size.
    EXPECT_EQ(choose({FrameSize{1280, 720}, FrameRate(25)}), 0u) << "the rate's own check refuses 25 later";
    EXPECT_EQ(choose({FrameSize{640, 480}, std::nullopt}), 1u);
    try {
        sized.Choose(DeviceSelection::Parse("cam"), CaptureType::CAPTURE_VIDEO, {FrameSize{800, 600}, std::nullopt});
        FAIL() << "800x600 was accepted";
    } catch (const UsageError& error) {
        // 1280x720 is offered twice but listed once, in the order in which the sizes first appear.
        EXPECT_THAT(error.what(), AllOf(HasSubstr("offers no 800x600 video setting"), HasSubstr("sizes: 1280x720, 640x480")));
    }
}

// One refused argument, the kind of capture asked for, and the parts that must all be found in the
// message.
struct BadChoice {
    std::string argument;
    int kind;
    std::vector<std::string> expected;
};

// Takes over the fixture's catalogue and runs each BadChoice as a test of its own.
class DeviceCatalogRefusalTest : public DeviceCatalogTest, public testing::WithParamInterface<BadChoice> {};

TEST_P(DeviceCatalogRefusalTest, SaysWhatIsWrongAndWhatIsThere)
{
    // If the argument is accepted the message is empty, so the checks below fail along with the
    // one in chooseError.
    const std::string message = chooseError(GetParam().argument, GetParam().kind);
    for (const std::string& part : GetParam().expected) {
        EXPECT_THAT(message, HasSubstr(part));
    }
}

// Which part of the text is blamed depends on the suffix: "nope:2" ends in a number, so only
// "nope" is unknown, while "nope:x" is quoted whole. In "cam:-1" the device is known and the index
// is at fault. The escape character must come back as visible text, so that a message cannot steer
// the terminal. "camera" fits two names and is refused with both candidates and their positions;
// "4" is one past the last position, 3.
INSTANTIATE_TEST_SUITE_P(
    Cases, DeviceCatalogRefusalTest,
    testing::Values(
        BadChoice{"nope", CaptureType::CAPTURE_VIDEO, {"unknown device \"nope\"", "card, cam, usb:1, mic"}},
        BadChoice{"nope:2", CaptureType::CAPTURE_VIDEO, {"unknown device \"nope\"", "available devices"}},
        BadChoice{"bad\x1b[0m", CaptureType::CAPTURE_VIDEO, {"\"bad\\x1b[0m\""}},
        BadChoice{"mic", CaptureType::CAPTURE_VIDEO, {"\"mic\" (Microphone) cannot capture video", "captures audio"}},
        BadChoice{"cam", CaptureType::CAPTURE_AUDIO, {"cannot capture audio"}},
        BadChoice{"cam:7", CaptureType::CAPTURE_VIDEO, {"has no setting 7", "0 to 1", "koros-capture settings cam"}},
        BadChoice{"card:1", CaptureType::CAPTURE_VIDEO, {"setting 1 of device \"card\"", "is not a video setting"}},
        BadChoice{"card:0", CaptureType::CAPTURE_AUDIO, {"is not an audio setting"}},
        BadChoice{"camera", CaptureType::CAPTURE_VIDEO,
                  {"\"camera\" is part of the names of several devices", "1 cam (Camera), 2 usb:1 (USB Camera)",
                   "give more of the name"}},
        BadChoice{"4", CaptureType::CAPTURE_VIDEO, {"unknown device \"4\"", "by index from 0"}},
        BadChoice{"cam:-1", CaptureType::CAPTURE_VIDEO, {"\"-1\" is not a setting index of \"cam\""}},
        BadChoice{"nope:x", CaptureType::CAPTURE_VIDEO, {"unknown device \"nope:x\""}}));

TEST_F(DeviceCatalogTest, AcceptsOnlyListedFrameRatesAndListsThemOtherwise)
{
    const DeviceDescription& cam = catalog.Require("cam");
    // 60/2 is reduced to 30/1 when the fraction is built, so it equals the listed rate.
    EXPECT_EQ(DeviceCatalog::RequireFrameRate(cam, cam.settings[0], FrameRate(60, 2)), FrameRate(30));
    // The nearest listed rate within 0.1%, either way.
    EXPECT_EQ(DeviceCatalog::RequireFrameRate(cam, cam.settings[1], FrameRate(30)), FrameRate(30000, 1001));
    // 29.97 is not exactly 30000/1001, but far closer than 0.1%.
    EXPECT_EQ(DeviceCatalog::RequireFrameRate(cam, cam.settings[1], FrameRate(2997, 100)), FrameRate(30000, 1001));
    // The listed rate is returned and not the one asked for, so the device gets a rate it offers.
    EXPECT_EQ(DeviceCatalog::RequireFrameRate(cam, cam.settings[0], FrameRate(30000, 1001)), FrameRate(30));
    // 29.95 against 30 differs by 0.05, about 0.17%. MatchFrameRate answers with an empty result
    // where RequireFrameRate throws.
    EXPECT_FALSE(DeviceCatalog::MatchFrameRate(cam.settings[0], FrameRate(2995, 100))) << "0.17% off";
    try {
        DeviceCatalog::RequireFrameRate(cam, cam.settings[0], FrameRate(25));
        FAIL() << "25/1 was accepted";
    } catch (const UsageError& error) {
        // Whole rates are written without a denominator in messages, unlike in the JSON, where 25
        // is "25/1".
        EXPECT_THAT(error.what(), AllOf(HasSubstr("frame rate 25 is not offered"), HasSubstr("offered rates: 15, 30")));
    }
}

TEST_F(DeviceCatalogTest, DefaultsPreferADeviceOfThatKindAlone)
{
    // card comes first in the list and has video too, but cam captures nothing else and is
    // preferred. usb:1 is also video only and loses by its later position.
    EXPECT_EQ(catalog.DefaultDevice(CaptureType::CAPTURE_VIDEO)->id, "cam");
    EXPECT_EQ(catalog.DefaultDevice(CaptureType::CAPTURE_AUDIO)->id, "mic");
    const DeviceCatalog onlyCard{{Device("card", "Card", {Video(720, 576, {FrameRate(25)}), Audio(48000, Pellix::Conf::CHANNEL_LAYOUT_STEREO)})}};
    // With no device for audio alone, one that captures both kinds is taken.
    EXPECT_EQ(onlyCard.DefaultDevice(CaptureType::CAPTURE_AUDIO)->id, "card");
    // An empty catalogue gives a null pointer and no exception, so callers have to check the
    // result.
    EXPECT_EQ(DeviceCatalog({}).DefaultDevice(CaptureType::CAPTURE_VIDEO), nullptr);

    // What devices says is the default is what record takes.
    EXPECT_EQ(catalog.Require("cam").defaultFor, CaptureType::CAPTURE_VIDEO);
    EXPECT_EQ(catalog.Require("mic").defaultFor, CaptureType::CAPTURE_AUDIO);
    // Both kinds already have a device of their own, cam and mic, so nothing is left for card.
    EXPECT_EQ(catalog.Require("card").defaultFor, 0);
    // The field is a mask: the only device is the default for both kinds at once.
    EXPECT_EQ(onlyCard.Require("card").defaultFor, CaptureType::CAPTURE_AUDIO_VIDEO);
    EXPECT_EQ(DeviceJson(catalog.Require("mic"))["defaultFor"], "audio");
    EXPECT_EQ(DeviceJson(onlyCard.Require("card"))["defaultFor"], "audio+video");
    // In the JSON a device that is no default has null here, not an empty string or 0.
    EXPECT_TRUE(DeviceJson(catalog.Require("card"))["defaultFor"].is_null());
}

// The plug-in maps only mono, stereo and quadraphonic layouts: other counts reach the host as channels 0,
// and only the display name says how many there are.
TEST(ChannelCountTest, ComesFromTheNameOfASettingWithoutALayout)
{
    // The first setting has no known layout, so its name is the only source of the count; the
    // second has a layout, and its name does not mention channels.
    const DeviceCatalog catalog{{Device(
        "six", "Six Channels",
        {Pellix::SP<Koros::ICaptureSettings>(new FakeAudioSettings(
             48000, Pellix::Conf::CHANNEL_LAYOUT_UNKNOWN, "Linear PCM, 16-bit signed integer, 6 channels, 48000 Hz")),
         Pellix::SP<Koros::ICaptureSettings>(new FakeAudioSettings(
             48000, Pellix::Conf::CHANNEL_LAYOUT_STEREO, "Linear PCM, 16-bit signed integer, 48000 Hz, Stereo"))})}};
    const DeviceDescription* device = catalog.Find("six");
    // Find gives a pointer, which has to be checked before the lines below use it.
    ASSERT_NE(device, nullptr);
    ASSERT_EQ(device->settings.size(), 2u);
    EXPECT_EQ(device->settings[0].channels, 0);
    // The count read from the name is kept in a field of its own, and channels stays 0 to show
    // that the layout is unknown.
    EXPECT_EQ(device->settings[0].channelsWithoutLayout, 6);
    EXPECT_EQ(device->settings[1].channels, 2);
    // With a known layout this field stays 0.
    EXPECT_EQ(device->settings[1].channelsWithoutLayout, 0);

    struct Case {
        const char* name;
        int channels;
    };
    // The number has to stand directly before the word and start a word itself: "x6 channels"
    // gives 0. 99999999999 does not fit an int, whose usual maximum is 2147483647, and gives 0
    // rather than a cut-off value. In the last name the first "channels" has no number before it,
    // and the search goes on to the 3.
    for (const Case& test : {Case{"Linear PCM, 16-bit signed integer, 12 channels, 96000 Hz", 12},
                             Case{"7 channels", 7}, Case{"Linear PCM, 48000 Hz", 0}, Case{"x6 channels", 0},
                             Case{"Linear PCM, 99999999999 channels", 0}, Case{" channels, 3 channels", 3}}) {
        EXPECT_EQ(ChannelCountInName(test.name), test.channels) << test.name;
    }
}

TEST_F(DeviceCatalogTest, JsonCarriesTypesRatesAndFormats)
{
    const nlohmann::json card = DeviceJson(catalog.Require("card"));
    EXPECT_EQ(card["id"], "card");
    // The sum of the two kinds: 4 for video, as setting 0 shows below, and 2 for audio.
    EXPECT_EQ(card["captureType"], 6);
    EXPECT_EQ(card["kinds"], "audio+video");
    ASSERT_EQ(card["settings"].size(), 2u);
    EXPECT_EQ(card["settings"][0]["captureType"], 4);
    // Rates are strings of numerator and denominator, so that one like 30000/1001 survives
    // exactly, which a decimal number would not allow.
    EXPECT_EQ(card["settings"][0]["frameRates"], nlohmann::json::array({"25/1"}));
    // An audio setting leaves the key out instead of giving an empty list. contains is needed
    // because operator[] on a const JSON object must not be used with a missing key.
    EXPECT_FALSE(card["settings"][1].contains("frameRates"));
    EXPECT_EQ(card["settings"][1]["sampleRate"], 48000);

    const nlohmann::json cam = DeviceJson(catalog.Require("cam"));
    EXPECT_EQ(cam["settings"][0]["frameRates"], nlohmann::json::array({"15/1", "30/1"}));
    EXPECT_EQ(cam["settings"][1]["frameRates"], nlohmann::json::array({"30000/1001"}));
}

} // namespace
} // namespace KorosCapture
