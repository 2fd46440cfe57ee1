/*
 * Emits checkRequested from a repeating timer and from one early single shot.
 */
#include "update/UpdateScheduler.h"

namespace tolvin {

UpdateScheduler::UpdateScheduler(QObject* parent) : QObject(parent) {}

void UpdateScheduler::start(int intervalSeconds)
{
    m_intervalSeconds = intervalSeconds;
    m_timer.stop();
    // Without this, a second start() would connect again and each timeout would ask twice.
    m_timer.disconnect(this);
    m_timer.setInterval(intervalSeconds * 1000);
    connect(&m_timer, &QTimer::timeout, this, &UpdateScheduler::checkRequested);
    m_timer.start();
    QTimer::singleShot(m_earlyCheckDelayMs, this, &UpdateScheduler::checkRequested);
}

void UpdateScheduler::stop()
{
    m_timer.stop();
}

} // namespace tolvin
