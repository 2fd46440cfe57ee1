/*
 * Arms a heartbeat only when an environment variable parses as the integer 1; each timer tick then
 * overwrites one shared atomic time stamp, which starts at the moment of installation.
 */
#include "app/StallMonitor.h"

#include <QObject>
#include <QTimer>
#include <QtGlobal>

#include <atomic>
#include <chrono>
#include <memory>

namespace tolvin::app {

namespace {

constexpr int kHeartbeatMs = 50;

struct StallState
{
    std::atomic<std::chrono::steady_clock::time_point> lastBeat{std::chrono::steady_clock::now()};
    const std::chrono::milliseconds threshold{150};
};

} // namespace

void installStallMonitor(QObject* parent)
{
    bool ok = false;
    if (qEnvironmentVariableIntValue("TOLVIN_DIAG_STALL_MONITOR", &ok) != 1 || !ok)
        return;
    auto state = std::make_shared<StallState>();
    auto* timer = new QTimer(parent);
    timer->setObjectName(QStringLiteral("tv_stallMonitor"));
    timer->setTimerType(Qt::PreciseTimer);
    timer->setInterval(kHeartbeatMs);
    // The lambda holds its own shared_ptr copy, so the state outlives this function and is
    // released with the timer's connection.
    QObject::connect(timer, &QTimer::timeout, timer,
                     [state] { state->lastBeat.store(std::chrono::steady_clock::now()); });
    timer->start();
}

} // namespace tolvin::app
