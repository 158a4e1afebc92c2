/*
 * Builds the whole preview page as one string, with the style and the script pasted in from raw
 * literals. In the browser the img element loads the stream while the script separately polls the
 * statistics and writes them into elements it finds by id. The ids in the markup must therefore
 * match those in the script, and the script's field names those of the JSON.
 */
#include "preview/PreviewPage.h"

#include "base/TextEscape.h"

namespace KorosCapture {

namespace {

// Everything between the raw string's delimiters is sent to the browser. The tabular digits keep
// the numbers from shifting sideways as they change.
constexpr const char* STYLE = R"(
body { font-family: sans-serif; margin: 8px; background: #f4f4f4; color: #222; }
h1 { font-size: 1.3em; margin: .4em 0 .2em 0; }
#picture { max-width: 100%; background: #000; display: block; margin: 0; }
#numbers { margin: .6em 0; font-variant-numeric: tabular-nums; }
#numbers > span { margin-right: 1.2em; }
#chart { background: #fff; border: 1px solid #ccc; }
.note { color: #666; font-size: .9em; }
)";

// Polls the statistics and draws the last intervals, with the nominal interval as a grey line.
constexpr const char* SCRIPT = R"(
const chart = document.getElementById('chart');
function text(id, value) { document.getElementById(id).textContent = value; }
function draw(intervals, nominal) {
  const g = chart.getContext('2d');
  const w = chart.width, h = chart.height;
  g.clearRect(0, 0, w, h);
  const top = Math.max(nominal * 2, ...intervals, 1);
  const y = v => h - 14 - (h - 24) * v / top;
  g.fillStyle = '#666'; g.font = '11px sans-serif';
  g.fillText(top.toFixed(1) + ' ms', 4, 12); g.fillText('0 ms', 4, h - 3);
  if (nominal > 0) {
    g.strokeStyle = '#bbb'; g.beginPath(); g.moveTo(0, y(nominal)); g.lineTo(w, y(nominal)); g.stroke();
    g.fillText(nominal.toFixed(1) + ' ms', w - 60, y(nominal) - 3);
  }
  g.strokeStyle = '#1565c0'; g.beginPath();
  intervals.forEach((v, i) => {
    const x = intervals.length < 2 ? 0 : i * w / (intervals.length - 1);
    if (i === 0) g.moveTo(x, y(v)); else g.lineTo(x, y(v));
  });
  g.stroke();
}
async function poll() {
  try {
    const response = await fetch('/stats.json', {cache: 'no-store'});
    const stats = await response.json();
    text('fps', stats.fps.toFixed(2));
    text('frames', stats.frames);
    text('drops', stats.skipped + stats.decodeErrors);
    text('dropsDetail', stats.skipped + ' skipped, ' + stats.decodeErrors + ' decode errors');
    text('shown', stats.encoded);
    text('viewers', stats.viewers + ' of ' + stats.seats);
    draw(stats.intervalsMs, stats.nominalIntervalMs);
    text('state', '');
  } catch (error) {
    text('state', 'no answer from koros-capture (stopped?)');
  }
  setTimeout(poll, 500);
}
poll();
)";

} // namespace

std::string PreviewPage(const PreviewPageTitle& title)
{
    // Each text is escaped before it joins the markup, so the parentheses and tags added here stay
    // as written.
    const std::string device = EscapeForHtml(title.deviceName) + " (" + EscapeForHtml(title.deviceId) + ")";
    std::string page = "<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\">\n<title>Preview: " +
                       EscapeForHtml(title.deviceName) + "</title>\n<style>" + STYLE + "</style></head><body>\n";
    // The picture comes first, at the page's top left corner, where its own top left corner is always seen.
    page += "<img id=\"picture\" src=\"/stream.mjpg\" alt=\"live picture\">\n";
    page += "<h1>Preview: <span id=\"device\">" + device + "</span></h1>\n";
    page += "<div id=\"setting\">" + EscapeForHtml(title.setting) + "</div>\n";
    // The dashes stand until the first answer. The script shows skipped frames and decode errors
    // summed as drops, so 3 and 2 read as 5. When a fetch fails, the earlier numbers stay and only
    // the state text changes.
    page += "<div id=\"numbers\"><span>fps <b id=\"fps\">-</b></span><span>frames <b id=\"frames\">-</b></span>"
            "<span>drops <b id=\"drops\">-</b> (<span id=\"dropsDetail\"></span>)</span>"
            "<span>shown <b id=\"shown\">-</b></span><span>viewers <b id=\"viewers\">-</b></span>"
            "<span id=\"state\"></span></div>\n";
    // The 150 is plain text and must follow PreviewFrameSink::INTERVALS_KEPT. At a height of 160
    // the script puts 0 ms at y = 146 and the top of the scale at y = 10; unless an interval
    // exceeds twice the nominal one, the grey line lies midway, at y = 78.
    page += "<div>Frame intervals (the last 150)</div>\n<canvas id=\"chart\" width=\"640\" height=\"160\"></canvas>\n";
    // Each request for the stream takes a viewer's seat of its own, besides the one this page's
    // picture holds; the statistics take none.
    page += "<p class=\"note\">The picture alone: <a href=\"/stream.mjpg\">/stream.mjpg</a> (ffplay, VLC); "
            "the numbers: <a href=\"/stats.json\">/stats.json</a>.</p>\n";
    // The script comes last because it looks up the canvas as soon as it runs, and higher up it
    // would find none. The std::string is needed because two character pointers cannot be added.
    page += std::string("<script>") + SCRIPT + "</script>\n</body></html>\n";
    return page;
}

} // namespace KorosCapture
