/*
 * Forwards a session's start and stop to its SessionCapture and keeps that capture registered with
 * the device source for as long as the run exists.
 */
#include "GStreamerCaptureRun.h"

#include "GStreamerDeviceSource.h"

namespace KorosPlatform {

GStreamerCaptureRun::GStreamerCaptureRun(GStreamerDeviceSource& source, std::shared_ptr<SessionCapture> capture)
    : m_source(source), m_capture(std::move(capture))
{
    m_source.registerCapture(m_capture);
}

GStreamerCaptureRun::~GStreamerCaptureRun()
{
    // Unregistered before the stop, so that later device events no longer pick this capture.
    m_source.unregisterCapture(m_capture.get());
    m_capture->stop();
}

CaptureRun::Transition GStreamerCaptureRun::start()
{
    return m_capture->start();
}

CaptureRun::Transition GStreamerCaptureRun::stop(bool /*mayDefer*/)
{
    m_capture->stop();
    return Transition::Done;
}

} // namespace KorosPlatform
