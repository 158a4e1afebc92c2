/*
 * Builds the JSON form of a RecordingReport. BuildSummaryJson fills the whole object and calls
 * SetStatisticsJson for the measured part, which can also be applied on its own to a summary that
 * already exists. Values that are unknown are written as null rather than left out, so readers
 * find the same keys; the exception is "recovered", present only when true.
 */
#include "report/SummaryJson.h"

#include "base/JsonText.h"

namespace KorosCapture {

namespace {

// `video` decides which group of keys is added after the shared ones, so a video track carries no
// sampleRate and an audio track no width.
nlohmann::json TrackJson(const RecordingReport::Track& track, bool video)
{
    nlohmann::json json = {
        {"device", track.deviceId},
        {"deviceName", track.deviceName},
        {"settingIndex", track.settingIndex},
        {"setting", track.settingName},
    };
    if (video) {
        json["frameRate"] = track.frameRate;
        json["codec"] = track.codec;
        json["codecSettings"] = track.codecSettings;
        json["codecReason"] = track.codecReason;
        json["width"] = track.width;
        json["height"] = track.height;
    } else {
        json["sampleRate"] = track.sampleRate;
        json["channels"] = track.channels;
    }
    return json;
}

} // namespace

void SetStatisticsJson(nlohmann::json& summary, const RecordingReport& report)
{
    const CaptureStatistics& statistics = report.statistics;
    summary["frames"] = statistics.frames;
    summary["skipped"] = statistics.skipped;
    summary["decodeErrors"] = statistics.decodeErrors;
    summary["audioBuffers"] = statistics.audioBuffers;
    // The summed buffer durations are the fallback. When the audio format is known, the byte count
    // gives the length instead, at 2 bytes per sample: 192000 bytes at 48000 Hz with 2 channels
    // are 192000 / (2 * 48000 * 2) = 1 second. The checks for values above zero keep the division
    // defined.
    double audioSeconds = static_cast<double>(statistics.audioMicroseconds) / 1e6;
    if (report.audio && report.audio->sampleRate > 0 && report.audio->channels > 0) {
        audioSeconds = static_cast<double>(statistics.audioBytes) /
                       (2.0 * report.audio->sampleRate * report.audio->channels);
    }
    summary["audioSeconds"] = audioSeconds;
    // Null means that there is no latency to report, which a 0 would hide.
    summary["firstFrameLatencyUs"] =
        statistics.firstFrameLatencyUs ? nlohmann::json(*statistics.firstFrameLatencyUs) : nlohmann::json(nullptr);
    if (statistics.frameIntervals) {
        const CaptureStatistics::Intervals& intervals = *statistics.frameIntervals;
        summary["frameIntervalUs"] = {
            {"mean", intervals.mean}, {"p50", intervals.p50}, {"p99", intervals.p99}, {"max", intervals.max}};
    } else {
        summary["frameIntervalUs"] = nullptr;
    }
    summary["written"] = {{"videoFrames", report.videoFramesWritten},
                          {"audioBuffers", report.audioBuffersWritten},
                          {"bytes", report.recordingBytes},
                          {"seconds", report.recordingSeconds}};
}

nlohmann::json BuildSummaryJson(const RecordingReport& report)
{
    // Starts as null and becomes an object at the first key assigned.
    nlohmann::json summary;
    summary["schemaVersion"] = JSON_SCHEMA_VERSION;
    // A default-constructed json is null, so an empty start time or host name is stored as null
    // and not as "".
    summary["startedAt"] = report.startedAt.empty() ? nlohmann::json() : nlohmann::json(report.startedAt);
    summary["host"] = report.hostName.empty() ? nlohmann::json() : nlohmann::json(report.hostName);
    SetStatisticsJson(summary, report);
    summary["requestedSeconds"] = report.requestedSeconds ? nlohmann::json(*report.requestedSeconds) : nlohmann::json();
    summary["requestedFrames"] = report.requestedFrames ? nlohmann::json(*report.requestedFrames) : nlohmann::json();
    summary["recordedSeconds"] = report.recordedSeconds;
    summary["stoppedBy"] = StopReasonName(report.stoppedBy);
    summary["runtimeErrors"] = report.runtimeErrors;
    summary["runtimeErrorReason"] =
        report.runtimeErrorReason ? nlohmann::json(*report.runtimeErrorReason) : nlohmann::json(nullptr);
    if (report.recovered) {
        summary["recovered"] = true;
    }
    summary["runStartUs"] = report.runStartUs;
    summary["droppedByHost"] = {{"videoFrames", report.videoDropped}, {"audioBuffers", report.audioDropped}};
    summary["rejected"] = {{"videoFrames", report.videoRejected}, {"audioBuffers", report.audioRejected}};
    summary["retimedFrames"] = report.videoFramesRetimed;
    summary["video"] = report.video ? TrackJson(*report.video, true) : nlohmann::json(nullptr);
    summary["audio"] = report.audio ? TrackJson(*report.audio, false) : nlohmann::json(nullptr);
    summary["problems"] = report.problems;
    summary["files"] = {{"recording", report.files.recording},
                        {"events", report.files.events},
                        {"summary", report.files.summary},
                        {"report", report.files.report}};
    return summary;
}

} // namespace KorosCapture
