/*
 * Supplies real time and timers: start() wraps a running QTimer in a handle, and dropping the
 * handle or calling stop() ends it.
 */
#include "speech/dictation/SpeechClock.h"

#include <QPointer>
#include <QTimer>

namespace tolvin::speech {

namespace {

class QtTimer final : public SpeechTimer
{
public:
    QtTimer(QObject* context, int intervalMs, bool repeating, std::function<void()> fn)
        : m_timer(new QTimer(context))
    {
        m_timer->setSingleShot(!repeating);
        m_timer->setInterval(intervalMs);
        QObject::connect(m_timer, &QTimer::timeout, m_timer, std::move(fn));
        m_timer->start();
    }
    ~QtTimer() override { stop(); }

    void stop() override
    {
        if (m_timer) {
            m_timer->stop();
            // A callback may drop its own handle, as the engine poll does, so the QTimer is
            // deleted later, not while its signal is still running.
            m_timer->deleteLater();
            m_timer.clear();
        }
    }

private:
    // The context owns the timer as its parent and may delete it first; the pointer then turns
    // null and stop() does nothing.
    QPointer<QTimer> m_timer;
};

class QtSpeechClock final : public ISpeechClock
{
public:
    std::chrono::steady_clock::time_point now() const override
    {
        return std::chrono::steady_clock::now();
    }
    std::unique_ptr<SpeechTimer> start(QObject* context, int intervalMs, bool repeating,
                                       std::function<void()> fn) override
    {
        return std::make_unique<QtTimer>(context, intervalMs, repeating, std::move(fn));
    }
};

} // namespace

std::shared_ptr<ISpeechClock> qtSpeechClock()
{
    return std::make_shared<QtSpeechClock>();
}

} // namespace tolvin::speech
