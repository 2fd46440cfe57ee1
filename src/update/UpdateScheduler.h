#pragma once

#include <QObject>
#include <QTimer>

namespace tolvin {

// Asks for an update check once shortly after start and then at a fixed interval.
class UpdateScheduler : public QObject
{
    Q_OBJECT

public:
    explicit UpdateScheduler(QObject* parent = nullptr);

    // Periodic checks every `intervalSeconds`, plus one early check 10 s after the call.
    void start(int intervalSeconds);
    void stop();
    // The delay of the early check (10000 ms); for tests.
    void setEarlyCheckDelayMs(int ms) { m_earlyCheckDelayMs = ms; }
    int intervalSeconds() const { return m_intervalSeconds; }
    bool isRunning() const { return m_timer.isActive(); }

Q_SIGNALS:
    void checkRequested();

private:
    QTimer m_timer;
    int m_intervalSeconds = 3600;
    int m_earlyCheckDelayMs = 10000;
};

} // namespace tolvin
