/*
 * Builds one self-contained HTML page from a recording's report: a table of facts, up to two SVG
 * plots and the first and last frame as embedded images. RenderHtmlReport walks the events once to
 * gather plot points, marks and axis ranges, then appends the page from top to bottom. SvgPlot
 * turns those points into drawing coordinates and thins long series first. Text from the report
 * goes through Safe before Row, because Row and SvgPlot insert their strings as markup.
 */
#include "report/HtmlReport.h"

#include "base/FrameRateText.h"
#include "base/TextEscape.h"
#include "report/Base64.h"
#include "report/ClockDrift.h"
#include "report/NumberText.h"

#include <algorithm>
#include <cmath>
#include <optional>
#include <utility>

namespace KorosCapture {

namespace {

// In SVG units. The margins leave a plot area of 810 by 180, from x 70 to 880 and from y 20 to
// 200, with room for tick numbers and labels outside it.
constexpr double PLOT_WIDTH = 900;
constexpr double PLOT_HEIGHT = 240;
constexpr double MARGIN_LEFT = 70;
constexpr double MARGIN_RIGHT = 20;
constexpr double MARGIN_TOP = 20;
constexpr double MARGIN_BOTTOM = 40;
// More points than this are thinned to the largest value per pixel column: the spikes are what matter.
constexpr std::size_t MAX_POINTS = 2000;

std::string Number(double value, int decimals = 2)
{
    return FormatFixed(value, decimals);
}

// Text from the back end for the page: first made valid and free of control characters, then escaped.
std::string Safe(const std::string& text)
{
    return EscapeForHtml(EscapeForTerminal(text));
}

// The step of round ticks for an axis up to `maximum`: 1, 2 or 5 times a power of ten, about five of them.
double TickStep(double maximum)
{
    // The maximum must be above zero for the logarithm; SvgPlot's constructor sees to that with
    // small lower bounds. For 60 the rough step is 12 and the power 10, so 1 times 10 is too small
    // and 2 times 10 gives ticks at 0, 20, 40 and 60.
    const double rough = maximum / 5;
    const double power = std::pow(10.0, std::floor(std::log10(rough)));
    for (const double factor : {1.0, 2.0, 5.0}) {
        if (factor * power >= rough) {
            return factor * power;
        }
    }
    // Reached when the rough step lies above 5 times the power: 36.7 gives 7.34, so the step
    // becomes 10.
    return 10 * power;
}

// Enough decimals to tell ticks `step` apart.
int TickDecimals(double step)
{
    // A step of 0.05 gives 1.3, rounded up to 2 decimals. The 1e-9 keeps an exact power of ten
    // such as 0.001 from being rounded up to 4 by a tiny error in the logarithm.
    return step >= 1 ? 0 : static_cast<int>(std::ceil(-std::log10(step) - 1e-9));
}

struct Point {
    double x;
    double y;
};

// Keeps the highest point of each filled column at its own x, so a spike stays where it happened,
// and the result runs left to right with at most MAX_POINTS points.
std::vector<Point> Thin(const std::vector<Point>& points, double xMax)
{
    if (points.size() <= MAX_POINTS || xMax <= 0) {
        return points;
    }
    std::vector<std::optional<Point>> columns(MAX_POINTS);
    for (const Point& point : points) {
        // With xMax 10, a point at 2.5 falls in column 500. A point at xMax itself would land in
        // column 2000, one past the end, hence the minimum. x must not be negative, since the cast
        // is to an unsigned type; RenderHtmlReport clamps it beforehand.
        const std::size_t column =
            std::min(MAX_POINTS - 1, static_cast<std::size_t>(point.x / xMax * static_cast<double>(MAX_POINTS)));
        if (!columns[column] || columns[column]->y < point.y) {
            columns[column] = point;
        }
    }
    std::vector<Point> thinned;
    for (const auto& column : columns) {
        if (column) {
            thinned.push_back(*column);
        }
    }
    return thinned;
}

// One line of a plot, drawn with its class.
struct Series {
    std::string kind;
    std::vector<Point> points;
};

// A plot of y over x in seconds, with vertical marks (class name, x) drawn behind the lines.
class SvgPlot {
public:
    // The axes reach the round ticks at or beyond each end; y starts at 0 unless yMin is below it.
    SvgPlot(double xMax, double yMin, double yMax, std::string yLabel)
        : m_xStep(TickStep(std::max(xMax, 1e-3)))
        , m_yStep(TickStep(std::max(yMax - std::min(yMin, 0.0), 1e-9)))
        , m_xMax(std::ceil(std::max(xMax, 1e-3) / m_xStep - 1e-9) * m_xStep)
        , m_yMin(std::floor(std::min(yMin, 0.0) / m_yStep + 1e-9) * m_yStep)
        , m_yMax(std::max(std::ceil(yMax / m_yStep - 1e-9) * m_yStep, m_yMin + m_yStep))
        , m_yLabel(std::move(yLabel))
    {
    }

    // SVG paints in document order, so the axes and marks go first and the lines end up on top.
    // The class names and the axis label enter the markup unescaped and have to be plain text, as
    // the calls below pass them.
    std::string Render(const std::vector<Series>& lines, const std::vector<std::pair<std::string, double>>& marks,
                       std::optional<double> reference) const
    {
        std::string svg = "<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 " + Number(PLOT_WIDTH, 0) + " " +
                          Number(PLOT_HEIGHT, 0) + "\" width=\"" + Number(PLOT_WIDTH, 0) + "\" height=\"" +
                          Number(PLOT_HEIGHT, 0) + "\">\n";
        svg += axes();
        for (const auto& [kind, x] : marks) {
            svg += "<line class=\"" + kind + "\" x1=\"" + Number(px(x)) + "\" x2=\"" + Number(px(x)) + "\" y1=\"" +
                   Number(MARGIN_TOP) + "\" y2=\"" + Number(PLOT_HEIGHT - MARGIN_BOTTOM) + "\"/>\n";
        }
        if (reference) {
            svg += "<line class=\"reference\" x1=\"" + Number(MARGIN_LEFT) + "\" x2=\"" +
                   Number(PLOT_WIDTH - MARGIN_RIGHT) + "\" y1=\"" + Number(py(*reference)) + "\" y2=\"" +
                   Number(py(*reference)) + "\"/>\n";
        }
        for (const Series& line : lines) {
            const std::vector<Point> shown = Thin(line.points, m_xMax);
            if (shown.empty()) {
                continue;
            }
            svg += "<polyline class=\"" + line.kind + "\" points=\"";
            for (const Point& point : shown) {
                svg += Number(px(point.x)) + "," + Number(py(point.y)) + " ";
            }
            svg += "\"/>\n";
        }
        svg += "</svg>\n";
        return svg;
    }

private:
    // Maps 0 to 70 and m_xMax to 880. Unlike py it does not clamp, so the xMax given to the
    // constructor has to cover the points and marks.
    double px(double x) const { return MARGIN_LEFT + x / m_xMax * (PLOT_WIDTH - MARGIN_LEFT - MARGIN_RIGHT); }
    // SVG's y grows downwards, so values are subtracted from the bottom edge: m_yMin lands at 200
    // and m_yMax at 20. Values outside the range are held at the edge. The divisor is not zero, as
    // the constructor puts m_yMax at least one step above m_yMin.
    double py(double y) const
    {
        return PLOT_HEIGHT - MARGIN_BOTTOM -
               (std::clamp(y, m_yMin, m_yMax) - m_yMin) / (m_yMax - m_yMin) * (PLOT_HEIGHT - MARGIN_TOP - MARGIN_BOTTOM);
    }

    std::string axes() const
    {
        std::string svg = "<rect class=\"frame\" x=\"" + Number(MARGIN_LEFT) + "\" y=\"" + Number(MARGIN_TOP) +
                          "\" width=\"" + Number(PLOT_WIDTH - MARGIN_LEFT - MARGIN_RIGHT) + "\" height=\"" +
                          Number(PLOT_HEIGHT - MARGIN_TOP - MARGIN_BOTTOM) + "\"/>\n";
        // Multiplying the index avoids adding up rounding errors, and the half step of slack keeps
        // the last tick when its product comes out slightly above m_xMax.
        for (int i = 0; i * m_xStep <= m_xMax + m_xStep / 2; ++i) {
            const double x = i * m_xStep;
            svg += "<text class=\"tick\" x=\"" + Number(px(x)) + "\" y=\"" + Number(PLOT_HEIGHT - MARGIN_BOTTOM + 16) +
                   "\" text-anchor=\"middle\">" + Number(x, TickDecimals(m_xStep)) + "</text>\n";
        }
        for (int i = 0; m_yMin + i * m_yStep <= m_yMax + m_yStep / 2; ++i) {
            // Sums of steps may miss 0 by a rounding error, which would print as "-0".
            const double sum = m_yMin + i * m_yStep;
            const double y = std::abs(sum) < m_yStep * 1e-6 ? 0 : sum;
            svg += "<text class=\"tick\" x=\"" + Number(MARGIN_LEFT - 6) + "\" y=\"" + Number(py(y) + 4) +
                   "\" text-anchor=\"end\">" + Number(y, TickDecimals(m_yStep)) + "</text>\n";
        }
        svg += "<text class=\"label\" x=\"" + Number(px(m_xMax / 2)) + "\" y=\"" + Number(PLOT_HEIGHT - 6) +
               "\" text-anchor=\"middle\">seconds since run</text>\n";
        svg += "<text class=\"label\" x=\"14\" y=\"" + Number(MARGIN_TOP + (PLOT_HEIGHT - MARGIN_TOP - MARGIN_BOTTOM) / 2) +
               "\" text-anchor=\"middle\" transform=\"rotate(-90 14 " +
               Number(MARGIN_TOP + (PLOT_HEIGHT - MARGIN_TOP - MARGIN_BOTTOM) / 2) + ")\">" + m_yLabel + "</text>\n";
        return svg;
    }

    // Members are initialised in the order declared here, whatever the constructor's list says:
    // the steps must come before m_xMax, m_yMin and m_yMax, which divide by them, and m_yMin
    // before m_yMax.
    double m_xStep;
    double m_yStep;
    // The end rounded up to a whole step: 12.3 seconds give a step of 5 and an axis to 15. The
    // 1e-9 stops an end already on a tick from gaining another step.
    double m_xMax;
    double m_yMin;
    double m_yMax;
    std::string m_yLabel;
};

// Both strings are inserted as markup, which lets values hold tags such as code, so outside text
// must be escaped by the caller.
std::string Row(const std::string& name, const std::string& value)
{
    return "<tr><th>" + name + "</th><td>" + value + "</td></tr>\n";
}

std::string TrackRows(const RecordingReport::Track& track, bool video)
{
    std::string rows = Row(video ? "Video device" : "Audio device",
                           Safe(track.deviceName) + " (<code>" + Safe(track.deviceId) + "</code>)");
    rows += Row(video ? "Video setting" : "Audio setting",
                std::to_string(track.settingIndex) + ": " + Safe(track.settingName));
    if (video) {
        const std::optional<FrameRate> rate = ParseFrameRate(track.frameRate);
        rows += Row("Frame rate", (rate ? DescribeFrameRate(*rate) : Safe(track.frameRate)) + " fps, " + Safe(track.codec) + ", " +
                                      std::to_string(track.width) + "x" + std::to_string(track.height));
    } else {
        rows += Row("Audio format", std::to_string(track.sampleRate) + " Hz, " + std::to_string(track.channels) +
                                        (track.channels == 1 ? " channel" : " channels") + ", 16-bit PCM");
    }
    return rows;
}

// "+50.0 ppm", "-3.2 ppm".
std::string Ppm(double ppm)
{
    return (ppm >= 0 ? "+" : "") + Number(ppm, 1) + " ppm";
}

// A rate appears when its track exists and could be measured. With no rate at all the result is an
// empty string, so the caller can append it without a check. Video at +10 and audio at +50 add a
// closing remark of +40.0 ppm.
std::string DriftRow(const RecordingReport& report, const ClockDrift& drift)
{
    std::vector<std::string> parts;
    if (report.video && drift.videoPpm) {
        parts.push_back("video " + Ppm(*drift.videoPpm));
    }
    if (report.audio && drift.audioPpm) {
        parts.push_back("audio " + Ppm(*drift.audioPpm));
    }
    if (parts.empty()) {
        return {};
    }
    std::string text = "time stamps against arrival: " + parts.front();
    if (parts.size() > 1) {
        text += ", " + parts.back();
    }
    if (const std::optional<double> between = drift.AudioAgainstVideoPpm(); between && report.video && report.audio) {
        text += "; the audio clock runs " + Ppm(*between) + " against the video clock";
    }
    return Row("Clock drift", text);
}

std::string Image(const std::string& title, const std::vector<unsigned char>& png)
{
    if (png.empty()) {
        return "<figure><figcaption>" + title + ": none</figcaption></figure>\n";
    }
    // The bytes go into the page itself as a data URI, so it shows its images without other files
    // beside it.
    return "<figure><img alt=\"" + title + "\" src=\"data:image/png;base64," + EncodeBase64(png) +
           "\"><figcaption>" + title + "</figcaption></figure>\n";
}

} // namespace

std::string RenderHtmlReport(const RecordingReport& report, const std::vector<unsigned char>& firstFramePng,
                             const std::vector<unsigned char>& lastFramePng)
{
    const CaptureStatistics& statistics = report.statistics;
    // Seconds since the run started, the unit of both plots' x axes. A stamp from before the start
    // gives a negative result, which the uses below clamp to 0.
    const auto seconds = [&report](std::int64_t stamp) {
        return static_cast<double>(stamp - report.runStartUs) / 1e6;
    };

    std::vector<Point> intervals;
    // Arrival less stamp, in milliseconds, over the arrival.
    std::vector<Point> videoDelays;
    std::vector<Point> audioDelays;
    std::vector<std::pair<std::string, double>> marks;
    std::optional<std::int64_t> previousFrame;
    // Starts at the recorded length and grows with later stamps and arrivals, so no point falls
    // beyond the right edge. Both plots use it, which keeps their time axes the same.
    double xMax = report.recordedSeconds;
    double intervalMax = 0;
    double delayMin = 0;
    double delayMax = 0;
    for (const CaptureEvent& event : report.events) {
        const double x = std::max(0.0, seconds(event.timestampUs));
        xMax = std::max(xMax, x);
        if (event.arrivalUs &&
            (event.kind == CaptureEvent::Kind::Frame || event.kind == CaptureEvent::Kind::Audio)) {
            // An arrival at 1005000 µs for a stamp of 1000000 µs is a delay of 5 ms; it is
            // negative if the stamp lies ahead of the arrival.
            const double delay = static_cast<double>(*event.arrivalUs - event.timestampUs) / 1000.0;
            const Point point{std::max(0.0, seconds(*event.arrivalUs)), delay};
            (event.kind == CaptureEvent::Kind::Frame ? videoDelays : audioDelays).push_back(point);
            xMax = std::max(xMax, point.x);
            delayMin = std::min(delayMin, delay);
            delayMax = std::max(delayMax, delay);
        }
        switch (event.kind) {
        case CaptureEvent::Kind::Frame:
            // Drawn at the later frame of the pair; the first frame has none before it. Skipped,
            // undecodable and dropped events do not reset previousFrame, so the gap they leave
            // shows as one tall interval.
            if (previousFrame) {
                const double ms = static_cast<double>(event.timestampUs - *previousFrame) / 1000.0;
                intervals.push_back({x, ms});
                intervalMax = std::max(intervalMax, ms);
            }
            previousFrame = event.timestampUs;
            break;
        // The strings are the class names that the style sheet below colours, so both must change
        // together.
        case CaptureEvent::Kind::Skipped:
            marks.emplace_back("skipped", x);
            break;
        case CaptureEvent::Kind::DecodeError:
            marks.emplace_back("decode-error", x);
            break;
        case CaptureEvent::Kind::Dropped:
            marks.emplace_back("dropped", x);
            break;
        case CaptureEvent::Kind::Audio:
            break;
        }
    }
    std::optional<double> expectedInterval;
    if (statistics.frameIntervals) {
        // The median serves as reference line, since a few long gaps hardly move it, unlike the
        // mean.
        expectedInterval = static_cast<double>(statistics.frameIntervals->p50) / 1000.0;
    }
    // Gives the reference line at least as much room above it as below, plus a tenth of headroom:
    // a median of 16.7 ms with no gap longer than 17 gives 36.7, which the plot rounds up to an
    // axis of 40.
    const double intervalScale = std::max(intervalMax, expectedInterval.value_or(0) * 2) * 1.1;

    // The styles are inline so the page needs no other file. The rule for svg inside .key undoes
    // the block display, so the legend's small samples stay within their sentence.
    std::string html = "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
                       "<title>Recording report</title>\n<style>\n"
                       "body{font-family:sans-serif;margin:2em;color:#222}\n"
                       "table{border-collapse:collapse;margin-bottom:1.5em}\n"
                       "th,td{text-align:left;padding:.2em .8em;border-bottom:1px solid #ddd}\n"
                       "svg{display:block;margin-bottom:1.5em}\n.key svg{display:inline;margin:0 .3em 0 1em}\n"
                       ".frame{fill:none;stroke:#999}\n.tick,.label{font-size:12px;fill:#444}\n"
                       ".series{fill:none;stroke:#1f6fb4;stroke-width:1.2}\n"
                       ".audio-series{fill:none;stroke:#2a9d55;stroke-width:1.2}\n"
                       ".reference{stroke:#999;stroke-dasharray:4 3}\n"
                       ".skipped{stroke:#d62728;stroke-width:1.5}\n.decode-error{stroke:#ff9f1c;stroke-width:1.5}\n"
                       ".dropped{stroke:#7b3fa0;stroke-width:1.5}\n"
                       "figure{display:inline-block;margin:0 1em 1em 0}\nimg{max-width:440px;border:1px solid #ccc}\n"
                       "</style>\n</head>\n<body>\n<h1>Recording report</h1>\n<table>\n";
    if (report.video) {
        html += TrackRows(*report.video, true);
    }
    if (report.audio) {
        html += TrackRows(*report.audio, false);
    }
    // Seconds take precedence if both limits are set.
    const std::string requested = report.requestedSeconds ? " of " + Number(*report.requestedSeconds, 3) + " s requested"
                                  : report.requestedFrames ? " for " + std::to_string(*report.requestedFrames) + " frames requested"
                                                           : " until stopped";
    if (!report.startedAt.empty()) {
        html += Row("Started", Safe(report.startedAt) + " (UTC)" +
                                   (report.hostName.empty() ? std::string() : " on " + Safe(report.hostName)));
    }
    html += Row("File", "<code>" + Safe(report.files.recording) + "</code>, " + FormatMegabytes(report.recordingBytes));
    html += Row("Recorded", Number(report.recordedSeconds, 3) + " s" + requested + " (stopped by " +
                                Safe(std::string(StopReasonName(report.stoppedBy))) + ")");
    if (report.video) {
        html += Row("Frames", std::to_string(statistics.frames) + " (" + std::to_string(report.videoFramesWritten) +
                                  " written, " + std::to_string(statistics.skipped) + " skipped, " +
                                  std::to_string(statistics.decodeErrors) + " decode errors, " +
                                  std::to_string(report.videoDropped) + " dropped by the encoder queue)");
    }
    if (report.audio) {
        html += Row("Audio", std::to_string(statistics.audioBuffers) + " buffers, " +
                                 Number(static_cast<double>(statistics.audioMicroseconds) / 1e6, 3) + " s");
    }
    if (statistics.firstFrameLatencyUs) {
        html += Row("First frame", Number(static_cast<double>(*statistics.firstFrameLatencyUs) / 1000.0, 1) +
                                       " ms after run");
    }
    if (statistics.frameIntervals) {
        const CaptureStatistics::Intervals& stats = *statistics.frameIntervals;
        html += Row("Frame interval", "mean " + Number(stats.mean / 1000.0) + " ms, p50 " +
                                          Number(static_cast<double>(stats.p50) / 1000.0) + " ms, p99 " +
                                          Number(static_cast<double>(stats.p99) / 1000.0) + " ms, max " +
                                          Number(static_cast<double>(stats.max) / 1000.0) + " ms");
    }
    html += DriftRow(report, MeasureClockDrift(report.events));
    if (report.runtimeErrorReason) {
        html += Row("Runtime error", Safe(*report.runtimeErrorReason));
    }
    for (const std::string& problem : report.problems) {
        html += Row("Problem", Safe(problem));
    }
    html += "</table>\n";

    if (report.video) {
        html += "<h2>Frame intervals</h2>\n<p>Milliseconds between consecutive frames.</p>\n"
                "<p class=\"key\"><svg width=\"24\" height=\"10\"><line class=\"series\" x1=\"0\" x2=\"24\" y1=\"5\" "
                "y2=\"5\"/></svg> interval <svg width=\"24\" height=\"10\"><line class=\"reference\" x1=\"0\" x2=\"24\" "
                "y1=\"5\" y2=\"5\"/></svg> median interval <svg width=\"8\" height=\"12\"><line class=\"skipped\" x1=\"4\" "
                "x2=\"4\" y1=\"0\" y2=\"12\"/></svg> frame the platform skipped <svg width=\"8\" height=\"12\"><line "
                "class=\"decode-error\" x1=\"4\" x2=\"4\" y1=\"0\" y2=\"12\"/></svg> frame that could not be decoded "
                "<svg width=\"8\" height=\"12\"><line class=\"dropped\" x1=\"4\" x2=\"4\" y1=\"0\" y2=\"12\"/></svg> frame "
                "the encoder queue dropped</p>\n";
        // With fewer than two frames there are no intervals and no median, so the plot shows the
        // axes and any marks.
        html += SvgPlot(xMax, 0, intervalScale, "interval (ms)").Render({{"series", intervals}}, marks, expectedInterval);
    }
    // Points of a medium the report has no track for are discarded before the legend and plot test
    // for them.
    if (!report.video) {
        videoDelays.clear();
    }
    if (!report.audio) {
        audioDelays.clear();
    }
    if (!videoDelays.empty() || !audioDelays.empty()) {
        html += "<h2>Time stamps against arrival</h2>\n<p>Milliseconds from each time stamp to the moment its frame "
                "or buffer arrived, over the arrival: the spread is jitter, the distance between the lines the "
                "offset between audio and video, a slope the drift of a clock.</p>\n<p class=\"key\">";
        if (!videoDelays.empty()) {
            html += "<svg width=\"24\" height=\"10\"><line class=\"series\" x1=\"0\" x2=\"24\" y1=\"5\" "
                    "y2=\"5\"/></svg> video frame ";
        }
        if (!audioDelays.empty()) {
            html += "<svg width=\"24\" height=\"10\"><line class=\"audio-series\" x1=\"0\" x2=\"24\" y1=\"5\" "
                    "y2=\"5\"/></svg> audio buffer";
        }
        html += "</p>\n";
        // The lowest delay is at most 0 and the highest at least 0, so a factor of 1.1 moves
        // neither end inwards. Render skips whichever series is empty.
        html += SvgPlot(xMax, delayMin * 1.1, delayMax * 1.1, "arrival - stamp (ms)")
                    .Render({{"series", videoDelays}, {"audio-series", audioDelays}}, {}, std::nullopt);
    }
    if (report.video) {
        html += "<h2>Frames</h2>\n";
        html += Image("First frame", firstFramePng);
        html += Image("Last frame", lastFramePng);
    }
    html += "</body>\n</html>\n";
    return html;
}

} // namespace KorosCapture
