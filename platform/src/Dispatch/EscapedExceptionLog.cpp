/*
 * Limits how often exceptions from one dispatch queue reach the log. record either logs an
 * exception or adds it to a held-back count, which a later record, reportDue or the destructor
 * writes out through writeCount. One mutex guards the burst state.
 */
#include "Dispatch/EscapedExceptionLog.h"

#include <glog/logging.h>

#include <iomanip>

namespace KorosPlatform {

EscapedExceptionLog::~EscapedExceptionLog()
{
    std::lock_guard lock(m_mutex);
    if (m_heldBack > 0) {
        writeCount(m_now());
    }
}

void EscapedExceptionLog::record(const std::string& what)
{
    std::lock_guard lock(m_mutex);
    const Clock::time_point now = m_now();
    if (m_inBurst && now - m_periodStart >= ReportPeriod) {
        if (m_heldBack > 0) {
            // The burst goes on, so the current exception falls through to the next count: with
            // exceptions at 0, 0.4 and 1.2 s, the third writes "1 more" and is then held back
            // itself.
            writeCount(now);
        } else {
            m_inBurst = false;
        }
    }
    if (!m_inBurst) {
        LOG(ERROR) << "Exception escaped a block on dispatch queue \"" << m_label << "\": " << what
                   << " (further ones are counted once a second)";
        m_inBurst = true;
        m_periodStart = now;
        return;
    }
    ++m_heldBack;
    m_lastHeldBack = what;
    m_holding.store(true, std::memory_order_relaxed);
}

void EscapedExceptionLog::reportDue()
{
    std::lock_guard lock(m_mutex);
    const Clock::time_point now = m_now();
    // Tested again under the lock, since another thread may have written the count after m_holding
    // was read.
    if (m_heldBack > 0 && now - m_periodStart >= ReportPeriod) {
        writeCount(now);
    }
}

void EscapedExceptionLog::writeCount(Clock::time_point now)
{
    const std::chrono::duration<double> span = now - m_periodStart;
    LOG(ERROR) << m_heldBack << " more exception" << (m_heldBack == 1 ? "" : "s")
               << " escaped blocks on dispatch queue \"" << m_label << "\" in " << std::fixed
               << std::setprecision(1) << span.count() << " s; the last: " << m_lastHeldBack;
    m_periodStart = now;
    m_heldBack = 0;
    m_lastHeldBack.clear();
    m_holding.store(false, std::memory_order_relaxed);
}

} // namespace KorosPlatform
