/*
 * Checks the small conversions between text and values: escaping, table layout, Base64, frame
 * rates, durations, device names, JSON, times and frame sizes. Most tests are tables of an input
 * and its expected result, where an empty optional means that the parser must refuse the text.
 * Base64 and clock times are also compared with FFmpeg over many generated inputs, so that
 * agreement does not rest on a few chosen examples. The tests share no state and can run in any
 * order.
 */
#include "backend/DeviceSelection.h"
#include "base/DurationText.h"
#include "base/FrameRateText.h"
#include "cli/TablePrinter.h"
#include "base/TextEscape.h"
#include "report/Base64.h"
#include "report/NumberText.h"
#include "base/JsonText.h"

#include <gtest/gtest.h>

extern "C" {
#include <libavutil/base64.h>
#include <libavutil/parseutils.h>
}

#include <chrono>
#include <cstdint>
#include <optional>
#include <random>
#include <string>

namespace KorosCapture {
namespace {

using namespace std::chrono_literals;

struct EscapeCase {
    std::string input;
    std::string expected;
};

class EscapeForTerminalTest : public testing::TestWithParam<EscapeCase> {};

TEST_P(EscapeForTerminalTest, KeepsTextAndNeutralisesTheRest)
{
    EXPECT_EQ(EscapeForTerminal(GetParam().input), GetParam().expected);
}

// Printable UTF-8 passes unchanged, while control characters and malformed bytes become visible
// escapes. Escapes other than the short ones are written per byte, so the two bytes of U+009B give
// two of them. The backslash is doubled, which keeps a typed \n distinct from an escaped newline.
// The case with a zero byte passes its length of 5, as a plain literal would end at the zero.
INSTANTIATE_TEST_SUITE_P(Cases, EscapeForTerminalTest,
                         testing::Values(EscapeCase{"Simulated Camera", "Simulated Camera"},
                                         EscapeCase{"Kamera \xC3\xA4\xE2\x82\xAC\xF0\x9F\x93\xB7",
                                                    "Kamera \xC3\xA4\xE2\x82\xAC\xF0\x9F\x93\xB7"},
                                         EscapeCase{"a\nb\tc\rd\\e", "a\\nb\\tc\\rd\\\\e"},
                                         EscapeCase{"\x1b[2Jcls", "\\x1b[2Jcls"},
                                         EscapeCase{std::string("nul\0x", 5), "nul\\x00x"},
                                         EscapeCase{"del\x7f", "del\\x7f"},
                                         // C1 control CSI (U+009B) is valid UTF-8 but acts on terminals.
                                         EscapeCase{"c1\xC2\x9B", "c1\\xc2\\x9b"},
                                         EscapeCase{"bad\xFF\xFE", "bad\\xff\\xfe"},
                                         // Truncated, overlong, surrogate and out-of-range sequences.
                                         EscapeCase{"cut\xE2\x82", "cut\\xe2\\x82"},
                                         EscapeCase{"over\xC0\xAF", "over\\xc0\\xaf"},
                                         EscapeCase{"sur\xED\xA0\x80", "sur\\xed\\xa0\\x80"},
                                         EscapeCase{"big\xF4\x90\x80\x80", "big\\xf4\\x90\\x80\\x80"}));

TEST(TextEscapeTest, HtmlEscapesMarkupCharacters)
{
    // The ampersand must not be escaped a second time: < becomes &lt; and not &amp;lt;, while the
    // & of the input becomes &amp;.
    EXPECT_EQ(EscapeForHtml("<script>alert('x & \"y\"')</script>"),
              "&lt;script&gt;alert(&#39;x &amp; &quot;y&quot;&#39;)&lt;/script&gt;");
}

TEST(TablePrinterTest, AlignsByColumnsNotBytesAndEscapesCells)
{
    TablePrinter table({"ID", "NAME"});
    table.AddRow({"\xC3\xA4\xC3\xA4", "two umlauts"});
    // Escaping has to come before measuring: the cell grows from three characters to the four of
    // a\nb, and stays on one line.
    table.AddRow({"a\nb", "newline"});
    // Wide characters take two columns, combining ones none.
    table.AddRow({"\xE6\x97\xA5\xE6\x9C\xAC", "Japan"});
    table.AddRow({"e\xCC\x81", "e and a combining acute"});
    // The widest first cells take 4 columns, and a gap of 2 follows. The two umlauts are 4 bytes
    // but 2 columns, so they get 4 spaces; the combined e is 3 bytes but 1 column and gets 5. The
    // last column is not padded.
    EXPECT_EQ(table.Render(), "ID    NAME\n"
                              "\xC3\xA4\xC3\xA4    two umlauts\n"
                              "a\\nb  newline\n"
                              "\xE6\x97\xA5\xE6\x9C\xAC  Japan\n"
                              "e\xCC\x81     e and a combining acute\n");
}

// The examples, against the widths wcswidth(3) gives in a UTF-8 terminal.
TEST(DisplayWidthTest, CountsTerminalColumns)
{
    EXPECT_EQ(DisplayWidth("Simulated Camera"), 16u);
    // Three wide characters, a space, HD, a space and three wide characters: 6 + 1 + 2 + 1 + 6 =
    // 16.
    EXPECT_EQ(DisplayWidth("\xE3\x82\xAB\xE3\x83\xA1\xE3\x83\xA9 HD \xE6\x91\x84\xE5\x83\x8F\xE5\xA4\xB4"), 16u);
    // The accent adds nothing to the e before it, so 10 bytes make 8 columns.
    EXPECT_EQ(DisplayWidth("Cafe\xCC\x81 Cam"), 8u);
    EXPECT_EQ(DisplayWidth("\xFF"), 1u) << "a byte that is not UTF-8";
    // U+31C71, an ideograph of Unicode 15 that this C library's tables may not have yet: its plane is wide.
    EXPECT_EQ(DisplayWidth("\xF0\xB1\xB1\xB1"), 2u);
    // U+37E79, not assigned in any Unicode yet: wide all the same, as its plane is.
    EXPECT_EQ(DisplayWidth("\xF0\xB7\xB9\xB9"), 2u);
}

TEST(Base64Test, MatchesTheStandardVectors)
{
    const auto encode = [](const std::string& text) {
        return EncodeBase64(std::vector<unsigned char>(text.begin(), text.end()));
    };
    EXPECT_EQ(encode(""), "");
    // One byte left over gives two characters and two padding signs: 0x66 is 011001 10, filled up
    // to 25 and 32, which are Z and g. Two bytes left over give a single padding sign.
    EXPECT_EQ(encode("f"), "Zg==");
    EXPECT_EQ(encode("fo"), "Zm8=");
    EXPECT_EQ(encode("foo"), "Zm9v");
    EXPECT_EQ(encode("foob"), "Zm9vYg==");
    EXPECT_EQ(encode("fooba"), "Zm9vYmE=");
    EXPECT_EQ(encode("foobar"), "Zm9vYmFy");
    // High bytes must be taken as unsigned, and a zero byte must not end the input: the groups are
    // 63, 63, 56 and 0. The slash shows the standard alphabet rather than the URL one.
    EXPECT_EQ(EncodeBase64({0xFF, 0xFE, 0x00}), "//4A");
}

// FFmpeg's own encoder is the reference, over every length of a few blocks and every byte value.
TEST(Base64Test, MatchesFfmpegsEncoder)
{
    // A fixed seed gives the same bytes on each run, so a failure can be repeated.
    std::mt19937 random(16);
    for (std::size_t length = 0; length <= 70; ++length) {
        std::vector<unsigned char> bytes(length);
        for (unsigned char& byte : bytes) {
            byte = static_cast<unsigned char>(random());
        }
        // The last round swaps its random bytes for all 256 values in order, so random input
        // covers lengths 0 to 69.
        if (length == 70) {
            bytes.assign(256, 0);
            for (std::size_t i = 0; i < bytes.size(); ++i) {
                bytes[i] = static_cast<unsigned char>(i);
            }
        }
        // The size includes the closing zero: 256 bytes need 86 groups of 4 characters and one
        // more, 345.
        std::string expected(AV_BASE64_SIZE(bytes.size()), '\0');
        ASSERT_NE(av_base64_encode(expected.data(), static_cast<int>(expected.size()), bytes.data(),
                                   static_cast<int>(bytes.size())),
                  nullptr);
        // Drops the closing zero, which a std::string would otherwise count as part of the text in
        // the comparison.
        expected.resize(expected.find('\0'));
        EXPECT_EQ(EncodeBase64(bytes), expected) << bytes.size() << " bytes";
    }
}

struct RateCase {
    std::string text;
    std::optional<FrameRate> expected;
};

class ParseFrameRateTest : public testing::TestWithParam<RateCase> {};

TEST_P(ParseFrameRateTest, AcceptsRatesAsPeopleWriteThem)
{
    EXPECT_EQ(ParseFrameRate(GetParam().text), GetParam().expected) << GetParam().text;
}

// Equal rates compare equal however they are written, so 60/2 is 30. A decimal is taken exactly:
// 29.97 is 2997/100, and the name ntsc is what gives 30000/1001. Blanks are not trimmed, exponents
// are refused, and the number of twenty nines, too large for 64 bits, must be refused instead of
// wrapping round.
INSTANTIATE_TEST_SUITE_P(Cases, ParseFrameRateTest,
                         testing::Values(RateCase{"30", FrameRate(30)}, RateCase{"30/1", FrameRate(30)},
                                         RateCase{"60/2", FrameRate(30)},
                                         RateCase{"30000/1001", FrameRate(30000, 1001)}, RateCase{"0", std::nullopt},
                                         RateCase{"-30", std::nullopt}, RateCase{"30/0", std::nullopt},
                                         RateCase{"30/", std::nullopt}, RateCase{"/1", std::nullopt},
                                         RateCase{"29.97", FrameRate(2997, 100)},
                                         RateCase{"7.5", FrameRate(15, 2)}, RateCase{"ntsc", FrameRate(30000, 1001)},
                                         RateCase{"pal", FrameRate(25)}, RateCase{"30 ", std::nullopt},
                                         RateCase{" 30", std::nullopt}, RateCase{"3e1", std::nullopt},
                                         RateCase{"fast", std::nullopt}, RateCase{"", std::nullopt},
                                         RateCase{"99999999999999999999", std::nullopt}));

TEST(FrameRateTextTest, FormatsInLowestTermsAndForPeople)
{
    EXPECT_EQ(FormatFrameRate(FrameRate(60, 2)), "30/1");
    EXPECT_EQ(FormatFrameRate(FrameRate(30000, 1001)), "30000/1001");
    EXPECT_EQ(DescribeFrameRate(FrameRate(60, 2)), "30");
    // A rate that is not whole shows a rounded decimal and then the exact fraction, since 29.97
    // alone would not tell 30000/1001 from 2997/100.
    EXPECT_EQ(DescribeFrameRate(FrameRate(30000, 1001)), "29.97 (30000/1001)");
    EXPECT_EQ(DescribeFrameRate(FrameRate(15, 2)), "7.5 (15/2)");
    EXPECT_EQ(DescribeFrameRate(FrameRate(24000, 1001)), "23.976 (24000/1001)");
}

struct DurationCase {
    std::string text;
    std::optional<std::chrono::microseconds> expected;
};

class ParseDurationTest : public testing::TestWithParam<DurationCase> {};

TEST_P(ParseDurationTest, ReadsNumbersWithUnits)
{
    EXPECT_EQ(ParseDuration(GetParam().text), GetParam().expected) << GetParam().text;
}

// A number without a unit is in seconds, and colons make it a clock time, so 1:30 is 90 s. Zero is
// refused, and so is 0.0000001, which is a tenth of a microsecond and less than the result can
// hold. The huge number of hours would be about 3.6e20 µs, beyond a signed 64-bit count.
INSTANTIATE_TEST_SUITE_P(Cases, ParseDurationTest,
                         testing::Values(DurationCase{"3", 3s}, DurationCase{"1.5", 1500ms},
                                         DurationCase{"1.5s", 1500ms}, DurationCase{"500ms", 500ms},
                                         DurationCase{"250us", 250us}, DurationCase{"2m", 120s},
                                         DurationCase{"1h", 3600s}, DurationCase{".5s", 500ms},
                                         DurationCase{"0", std::nullopt}, DurationCase{"0.0000001", std::nullopt},
                                         DurationCase{"-1", std::nullopt}, DurationCase{"1e3", std::nullopt},
                                         DurationCase{"inf", std::nullopt}, DurationCase{"nan", std::nullopt},
                                         DurationCase{"3 s", std::nullopt}, DurationCase{"3sec", std::nullopt},
                                         DurationCase{"25h", 90000s}, DurationCase{"", std::nullopt},
                                         DurationCase{"1.2.3", std::nullopt}, DurationCase{"00:00:02", 2s},
                                         DurationCase{"1:30", 90s}, DurationCase{"01:00:00.5", 3600500ms},
                                         DurationCase{"00:00:00", std::nullopt}, DurationCase{"-0:01", std::nullopt},
                                         DurationCase{" 0:01", std::nullopt}, DurationCase{"1:2:3:4", std::nullopt},
                                         DurationCase{"99999999999h", std::nullopt}));

// A clock time reads as av_parse_time reads a duration: every text of up to six digits, colons and
// points (and some longer ones at the fields' limits), against FFmpeg itself.
TEST(DurationTextTest, ClockTimesReadAsFfmpegReadsThem)
{
    const auto reference = [](const std::string& text) -> std::optional<std::chrono::microseconds> {
        std::int64_t microseconds = 0;
        // FFmpeg accepts zero and negative durations, which ParseDuration refuses, so they count
        // as refused here too.
        if (av_parse_time(&microseconds, text.c_str(), 1) < 0 || microseconds < 1) {
            return std::nullopt;
        }
        return std::chrono::microseconds(microseconds);
    };
    std::vector<std::string> texts = {"9999:59:59.9999999", "10000:00:00", "123:45:06", "1234:5:6", "00:59:59.000001",
                                      "1:30.", "1:2:3.", "0:0:0.000001", "0:0:0.0000009"};
    const std::string alphabet = "01569:.";
    std::vector<std::string> layer = {""};
    // Each round adds one character to the texts of the round before, so each text up to the full
    // length is made once: 7 + 49 + ... + 117649 = 137256 in all.
    for (int length = 1; length <= 6; ++length) {
        std::vector<std::string> next;
        for (const std::string& prefix : layer) {
            for (const char c : alphabet) {
                next.push_back(prefix + c);
            }
        }
        layer = std::move(next);
        texts.insert(texts.end(), layer.begin(), layer.end());
    }
    int accepted = 0;
    for (const std::string& text : texts) {
        // Texts without a colon are plain numbers, which ParseDuration reads by its own rules for
        // units.
        if (text.find(':') == std::string::npos) {
            continue;
        }
        const auto expected = reference(text);
        accepted += expected ? 1 : 0;
        ASSERT_EQ(ParseDuration(text), expected) << "\"" << text << "\"";
    }
    // Without this, two parsers that refused everything would also agree.
    EXPECT_GT(accepted, 1000) << "the texts should include many valid clock times";
}

TEST(DurationTextTest, FormatsSecondsWithoutTrailingZeros)
{
    // The space makes this text for display: ParseDuration refuses "3 s".
    EXPECT_EQ(FormatDuration(3s), "3 s");
    EXPECT_EQ(FormatDuration(1500ms), "1.5 s");
    EXPECT_EQ(FormatDuration(1234ms), "1.234 s");
}

TEST(DeviceSelectionTest, OffersASplitOnlyForATrailingIndex)
{
    const DeviceSelection plain = DeviceSelection::Parse("sim-camera-0");
    EXPECT_EQ(plain.text, "sim-camera-0");
    EXPECT_FALSE(plain.splitDevice);

    const DeviceSelection indexed = DeviceSelection::Parse("sim-camera-0:3");
    // The whole text is kept even when a split is offered, so both readings stay available.
    EXPECT_EQ(indexed.text, "sim-camera-0:3");
    EXPECT_EQ(indexed.splitDevice, "sim-camera-0");
    EXPECT_EQ(indexed.splitIndex, 3u);

    // Identifiers with colons of their own split at the last one only.
    const DeviceSelection path = DeviceSelection::Parse("usb-0000:00:14.0-1:2");
    EXPECT_EQ(path.splitDevice, "usb-0000:00:14.0-1");
    EXPECT_EQ(path.splitIndex, 2u);

    // A split without an index lets the catalog say that the index is wrong rather than the device.
    for (const char* text : {"usb-0000:00:14.0", "cam:", "cam:+1", "cam:-1", "cam:1a"}) {
        EXPECT_TRUE(DeviceSelection::Parse(text).splitDevice) << text;
        EXPECT_FALSE(DeviceSelection::Parse(text).splitIndex) << text;
    }
    // With nothing before the colon there is no device to split off.
    EXPECT_FALSE(DeviceSelection::Parse(":3").splitDevice);
}

TEST(JsonTextTest, RoundsFractionsToMicrosecondsAndKeepsWholeNumbers)
{
    // The sum 0.1 + 0.2 is slightly more than 0.3 as a double, and rounding removes the excess.
    // The frame count is 2^53 + 1, which a double cannot hold, so it would come out as ...992 if
    // whole numbers were rounded the same way.
    const nlohmann::json value = {{"seconds", 1.0151809999999999},
                                  {"nested", {{"mean", 33172.1234567}, {"list", {0.1 + 0.2}}}},
                                  {"frames", 9007199254740993LL}};
    // Keys come out sorted, as nlohmann::json stores them, and not in the order given above.
    EXPECT_EQ(DumpJson(value), "{\n  \"frames\": 9007199254740993,\n  \"nested\": {\n    \"list\": [\n      0.3\n    ],\n"
                               "    \"mean\": 33172.123457\n  },\n  \"seconds\": 1.015181\n}\n");
}

TEST(IsoTimeTest, WritesUtcWithMilliseconds)
{
    using namespace std::chrono;
    // 2026-12-24 05:01:02.123 UTC.
    const system_clock::time_point time{milliseconds(1798088462123LL)};
    EXPECT_EQ(FormatIsoTime(time), "2026-12-24T05:01:02.123Z");
    // The milliseconds are written even when they are zero, so the text keeps its length.
    EXPECT_EQ(FormatIsoTime(system_clock::time_point{}), "1970-01-01T00:00:00.000Z");
}

TEST(FrameSizeTest, ReadsWidthByHeight)
{
    // The extra parentheses are for the macro, which would otherwise split its arguments at the
    // comma inside the braces.
    EXPECT_EQ(FrameSize::Parse("1280x720"), (FrameSize{1280, 720}));
    EXPECT_EQ(FrameSize::Parse("640X480"), (FrameSize{640, 480}));
    // The whole text has to match: both numbers present and above zero, with no blanks and nothing
    // after the height.
    for (const char* text : {"", "1280", "x720", "1280x", "0x720", "-1x720", "1280x720p", "1280 x 720", "axb"}) {
        EXPECT_FALSE(FrameSize::Parse(text)) << text;
    }
}

} // namespace
} // namespace KorosCapture
