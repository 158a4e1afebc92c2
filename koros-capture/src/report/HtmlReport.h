#pragma once

#include "report/RecordingReport.h"

#include <string>
#include <vector>

namespace KorosCapture {

// report.html: one self-contained page (inline SVG plots, images as data URIs, no scripts, nothing
// fetched) with the summary, the frame intervals over time with skipped frames and decode errors
// marked, each medium's time stamps against their arrival with the drift of its clock, and the first and
// last frame. An empty PNG leaves its image out.
std::string RenderHtmlReport(const RecordingReport& report, const std::vector<unsigned char>& firstFramePng,
                             const std::vector<unsigned char>& lastFramePng);

} // namespace KorosCapture
