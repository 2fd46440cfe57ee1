#pragma once

class QObject;

namespace tolvin::app {

// With TOLVIN_DIAG_STALL_MONITOR=1 in the environment, starts a precise 50 ms heartbeat timer
// (a child of `parent`, named "tv_stallMonitor") that stamps the GUI thread's last turn of the
// event loop, the basis for stall reports above 150 ms. Otherwise does nothing.
void installStallMonitor(QObject* parent);

} // namespace tolvin::app
