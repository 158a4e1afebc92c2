// The host's escaping of device text (names and identifiers come from drivers and may hold any
// bytes), fed any bytes. For the terminal, the text must come out as valid UTF-8 without a control
// character (C0, DEL, C1), unescape to exactly the input and measure its code points; a table of such
// cells must line up its columns. For HTML, escaped text must hold no markup character and decode to
// the input; a report whose strings are fuzzed must have the markup of one with plain strings, hold no
// control character and show every string. summary.json must be valid UTF-8 that parses back, with
// every string carried exactly but for its bytes that are not UTF-8, each stretch of them replaced by
// U+FFFD. GLib's UTF-8 functions and nlohmann's parser are the references.

#include "FuzzSupport.h"

#include "report/HtmlReport.h"
#include "report/RecordingReport.h"
#include "report/StopReason.h"
#include "report/SummaryJson.h"
#include "base/FrameRateText.h"
#include "cli/TablePrinter.h"
#include "base/TextEscape.h"

#include <fuzzer/FuzzedDataProvider.h>
#include <glib.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace {

using KorosFuzz::Finding;

bool ValidUtf8(std::string_view text)
{
    return g_utf8_validate_len(text.data(), text.size(), nullptr);
}

std::u32string CodePoints(std::string_view utf8)
{
    glong count = 0;
    gunichar* points = g_utf8_to_ucs4_fast(utf8.data(), static_cast<glong>(utf8.size()), &count);
    std::u32string result(points, points + count);
    g_free(points);
    return result;
}

// Unicode's Prepended_Concatenation_Mark: format characters that are drawn (over the digits after them),
// where GLib counts every format character as zero-width.
bool PrependedConcatenationMark(char32_t point)
{
    return (point >= 0x600 && point <= 0x605) || point == 0x6DD || point == 0x70F || point == 0x890 ||
           point == 0x891 || point == 0x8E2 || point == 0x110BD || point == 0x110CD;
}

// Terminal columns by GLib's tables: none for a combining or other zero-width code point, two for an East
// Asian wide or full-width one, one otherwise; for a code point no version of Unicode has assigned yet, two
// in the ideographic planes 2 and 3 (wide as a whole by Unicode's East Asian Width) and one elsewhere,
// which terminals draw as a single replacement box.
std::size_t Columns(std::string_view utf8)
{
    std::size_t columns = 0;
    for (const char32_t point : CodePoints(utf8)) {
        if (g_unichar_type(point) == G_UNICODE_UNASSIGNED) {
            columns += point >= 0x20000 && point <= 0x3FFFD ? 2 : 1;
            continue;
        }
        const bool zeroWidth = g_unichar_iszerowidth(point) && !PrependedConcatenationMark(point);
        columns += zeroWidth ? 0 : g_unichar_iswide(point) ? 2 : 1;
    }
    return columns;
}

// Valid UTF-8 in which no code point is a control character, the newlines of multi-line text aside.
bool Printable(std::string_view text, bool lines)
{
    if (!ValidUtf8(text)) {
        return false;
    }
    const std::u32string points = CodePoints(text);
    return std::none_of(points.begin(), points.end(),
                        [lines](char32_t point) { return g_unichar_iscntrl(point) && !(lines && point == U'\n'); });
}

int HexDigit(char c)
{
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    return -1;
}

std::optional<std::string> UnescapeTerminal(std::string_view escaped)
{
    std::string text;
    for (std::size_t i = 0; i < escaped.size(); ++i) {
        if (escaped[i] != '\\') {
            text += escaped[i];
            continue;
        }
        if (++i == escaped.size()) {
            return std::nullopt;
        }
        switch (escaped[i]) {
        case 'n':
            text += '\n';
            break;
        case 't':
            text += '\t';
            break;
        case 'r':
            text += '\r';
            break;
        case '\\':
            text += '\\';
            break;
        case 'x': {
            const int high = i + 1 < escaped.size() ? HexDigit(escaped[i + 1]) : -1;
            const int low = i + 2 < escaped.size() ? HexDigit(escaped[i + 2]) : -1;
            if (high < 0 || low < 0) {
                return std::nullopt;
            }
            text += static_cast<char>(high * 16 + low);
            i += 2;
            break;
        }
        default:
            return std::nullopt;
        }
    }
    return text;
}

// The text of HTML content without markup; nullopt at an '&' that starts no entity the escaping makes.
std::optional<std::string> DecodeHtml(std::string_view html)
{
    static const std::pair<std::string_view, char> entities[] = {
        {"&amp;", '&'}, {"&lt;", '<'}, {"&gt;", '>'}, {"&quot;", '"'}, {"&#39;", '\''}};
    std::string text;
    for (std::size_t i = 0; i < html.size(); ++i) {
        if (html[i] != '&') {
            text += html[i];
            continue;
        }
        const auto entity = std::find_if(std::begin(entities), std::end(entities), [&](const auto& candidate) {
            return html.substr(i).starts_with(candidate.first);
        });
        if (entity == std::end(entities)) {
            return std::nullopt;
        }
        text += entity->second;
        i += entity->first.size() - 1;
    }
    return text;
}

std::size_t Markup(std::string_view html)
{
    return static_cast<std::size_t>(std::count_if(html.begin(), html.end(), [](char c) {
        return c == '<' || c == '>' || c == '"' || c == '\'';
    }));
}

void CheckTerminal(const std::string& text)
{
    const std::string escaped = KorosCapture::EscapeForTerminal(text);
    if (!Printable(escaped, false)) {
        Finding("terminal text is not valid UTF-8 free of control characters");
    }
    if (UnescapeTerminal(escaped) != text) {
        Finding("terminal text does not unescape to the input");
    }
    if (KorosCapture::DisplayWidth(escaped) != Columns(escaped)) {
        Finding("the display width is not the number of terminal columns");
    }
    const std::string html = KorosCapture::EscapeForHtml(text);
    if (Markup(html) != 0 || DecodeHtml(html) != text) {
        Finding("HTML text holds markup or does not decode to the input");
    }
}

// Each cell starts at the column's offset (the widest cell before it plus two spaces), in terminal
// columns; lines end without spaces.
void CheckTable(FuzzedDataProvider& input)
{
    const std::size_t columns = input.ConsumeIntegralInRange<std::size_t>(1, 4);
    const std::size_t rows = input.ConsumeIntegralInRange<std::size_t>(1, 4);
    std::vector<std::vector<std::string>> shown(rows);
    std::vector<std::size_t> widths(columns, 0);
    std::optional<KorosCapture::TablePrinter> table;
    for (std::size_t row = 0; row < rows; ++row) {
        std::vector<std::string> cells;
        for (std::size_t column = 0; column < columns; ++column) {
            cells.push_back(input.ConsumeRandomLengthString(24));
            shown[row].push_back(KorosCapture::EscapeForTerminal(cells.back()));
            widths[column] = std::max(widths[column], Columns(shown[row].back()));
        }
        if (table) {
            table->AddRow(std::move(cells));
        } else {
            table.emplace(std::move(cells));
        }
    }
    const std::string rendered = table->Render();
    if (!Printable(rendered, true)) {
        Finding("a table is not valid UTF-8 free of control characters");
    }
    std::string expected;
    for (std::size_t row = 0; row < rows; ++row) {
        std::string line;
        for (std::size_t column = 0; column < columns; ++column) {
            line += shown[row][column];
            if (column + 1 < columns) {
                line.append(widths[column] - Columns(shown[row][column]) + 2, ' ');
            }
        }
        line.erase(line.find_last_not_of(' ') + 1);
        expected += line + "\n";
    }
    if (rendered != expected) {
        Finding("a table cell is not where its column starts");
    }
}

KorosCapture::RecordingReport::Track Track(FuzzedDataProvider& input, bool video)
{
    KorosCapture::RecordingReport::Track track;
    track.deviceId = input.ConsumeRandomLengthString(32);
    track.deviceName = input.ConsumeRandomLengthString(32);
    track.settingName = input.ConsumeRandomLengthString(32);
    if (video) {
        track.frameRate = input.ConsumeRandomLengthString(8);
        track.codec = input.ConsumeRandomLengthString(8);
        track.width = 640;
        track.height = 480;
    } else {
        track.sampleRate = 48000;
        track.channels = 2;
    }
    return track;
}

std::vector<std::string*> Strings(KorosCapture::RecordingReport& report)
{
    std::vector<std::string*> strings = {&report.video->deviceId,    &report.video->deviceName,
                                         &report.video->settingName, &report.video->frameRate,
                                         &report.video->codec,       &report.audio->deviceId,
                                         &report.audio->deviceName,  &report.audio->settingName};
    if (report.runtimeErrorReason) {
        strings.push_back(&*report.runtimeErrorReason);
    }
    for (std::string& problem : report.problems) {
        strings.push_back(&problem);
    }
    return strings;
}

// The strings of the report as summary.json holds them, in the order of Strings().
std::vector<nlohmann::json> SummaryStrings(const nlohmann::json& summary)
{
    std::vector<nlohmann::json> strings;
    for (const char* key : {"device", "deviceName", "setting", "frameRate", "codec"}) {
        strings.push_back(summary.at("video").at(key));
    }
    for (const char* key : {"device", "deviceName", "setting"}) {
        strings.push_back(summary.at("audio").at(key));
    }
    if (!summary.at("runtimeErrorReason").is_null()) {
        strings.push_back(summary.at("runtimeErrorReason"));
    }
    for (const nlohmann::json& problem : summary.at("problems")) {
        strings.push_back(problem);
    }
    return strings;
}

// Text as runs of valid UTF-8 (NUL included: JSON escapes it), each followed by the number of bytes
// that are not UTF-8 up to the next run.
struct Run {
    std::string valid;
    std::size_t invalidBytes = 0;
};

std::vector<Run> Runs(std::string_view text)
{
    std::vector<Run> runs(1);
    const char* next = text.data();
    const char* const end = next + text.size();
    while (next < end) {
        const gchar* stop = nullptr;
        g_utf8_validate_len(next, static_cast<gsize>(end - next), &stop);
        const char* validEnd = stop < end && *stop == '\0' ? stop + 1 : stop;
        if (validEnd > next) {
            if (runs.back().invalidBytes > 0) {
                runs.emplace_back();
            }
            runs.back().valid.append(next, validEnd);
            next = validEnd;
        } else {
            ++runs.back().invalidBytes;
            ++next;
        }
    }
    return runs;
}

// Whether carried is the runs from index on, each stretch of bytes that are not UTF-8 replaced by
// between one U+FFFD and one per byte.
bool CarriedAsRuns(std::string_view carried, const std::vector<Run>& runs, std::size_t index)
{
    if (index == runs.size()) {
        return carried.empty();
    }
    const Run& run = runs[index];
    if (!carried.starts_with(run.valid)) {
        return false;
    }
    carried.remove_prefix(run.valid.size());
    if (run.invalidBytes == 0) {
        return CarriedAsRuns(carried, runs, index + 1);
    }
    constexpr std::string_view replacement = "\xEF\xBF\xBD";
    for (std::size_t count = 1; count <= run.invalidBytes && carried.starts_with(replacement); ++count) {
        carried.remove_prefix(replacement.size());
        if (CarriedAsRuns(carried, runs, index + 1)) {
            return true;
        }
    }
    return false;
}

void CheckSummary(KorosCapture::RecordingReport& report)
{
    const std::string text = KorosCapture::DumpJson(KorosCapture::BuildSummaryJson(report));
    if (!ValidUtf8(text)) {
        Finding("summary.json is not valid UTF-8");
    }
    nlohmann::json parsed;
    try {
        parsed = nlohmann::json::parse(text);
    } catch (const nlohmann::json::exception&) {
        Finding("summary.json does not parse");
    }
    if (parsed.at("stoppedBy") != std::string(KorosCapture::StopReasonName(report.stoppedBy))) {
        Finding("summary.json names another stop reason than the report's");
    }
    const std::vector<std::string*> given = Strings(report);
    const std::vector<nlohmann::json> carried = SummaryStrings(parsed);
    if (carried.size() != given.size()) {
        Finding("summary.json carries another number of strings than the report");
    }
    for (std::size_t i = 0; i < given.size(); ++i) {
        if (!carried[i].is_string() || !CarriedAsRuns(carried[i].get<std::string>(), Runs(*given[i]), 0)) {
            Finding("summary.json does not carry a string as given, its bytes that are not UTF-8 replaced");
        }
    }
}

void CheckReport(KorosCapture::RecordingReport& report)
{
    const std::string html = KorosCapture::RenderHtmlReport(report, {}, {});
    if (!Printable(html, true)) {
        Finding("the report is not valid UTF-8 free of control characters");
    }
    const std::optional<std::string> shown = DecodeHtml(html);
    if (!shown) {
        Finding("the report holds an '&' that starts no entity");
    }
    for (const std::string* text : Strings(report)) {
        // A frame rate that reads as one is shown as its description (29.97 (30000/1001)).
        const std::optional<KorosCapture::FrameRate> rate =
            text == &report.video->frameRate ? KorosCapture::ParseFrameRate(*text) : std::nullopt;
        const std::string expected = rate ? KorosCapture::DescribeFrameRate(*rate) : KorosCapture::EscapeForTerminal(*text);
        if (shown->find(expected) == std::string::npos) {
            Finding("the report does not show a string");
        }
    }
    KorosCapture::RecordingReport plain = report;
    for (std::string* text : Strings(plain)) {
        *text = "plain";
    }
    if (Markup(html) != Markup(KorosCapture::RenderHtmlReport(plain, {}, {}))) {
        Finding("a string in the report adds or removes markup");
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    CheckTerminal(std::string(reinterpret_cast<const char*>(data), size));
    FuzzedDataProvider input(data, size);
    CheckTable(input);
    KorosCapture::RecordingReport report;
    report.video = Track(input, true);
    report.audio = Track(input, false);
    report.stoppedBy = static_cast<KorosCapture::StopReason>(
        input.ConsumeIntegralInRange<int>(0, static_cast<int>(KorosCapture::StopReason::Killed)));
    if (input.ConsumeBool()) {
        // The back end's own log line, which reaches the summary and the report as it was written.
        report.runtimeErrorReason = input.ConsumeRandomLengthString(48);
    }
    const int problems = input.ConsumeIntegralInRange<int>(0, 3);
    for (int problem = 0; problem < problems; ++problem) {
        report.problems.push_back(input.ConsumeRandomLengthString(48));
    }
    CheckSummary(report);
    CheckReport(report);
    return 0;
}
