/*
 * start() puts a timer in m_timers and returns a Handle that shares it, so the handle stays valid
 * after the list drops the timer. advance() runs due callbacks synchronously on the calling
 * thread, with now() standing at each one's due time. Stopping or destroying the handle clears the
 * active flag. Nothing is locked, so the clock belongs to one thread.
 */
#pragma once

// A hand-driven clock for the speech coordinator: time moves only in advance(), which runs the
// timers that fall due in order of their due times.

#include "speech/dictation/SpeechClock.h"

#include <QObject>
#include <QPointer>

#include <algorithm>
#include <memory>
#include <vector>

namespace tolvin::test {

class ManualSpeechClock final : public speech::ISpeechClock
{
public:
    struct Timer
    {
        std::chrono::steady_clock::time_point due;
        int intervalMs = 0;
        bool repeating = false;
        bool active = true;
        // Becomes null when the context object is destroyed, and advance() then passes the timer
        // over.
        QPointer<QObject> context;
        std::function<void()> fn;
    };

    std::chrono::steady_clock::time_point now() const override { return m_now; }

    std::unique_ptr<speech::SpeechTimer> start(QObject* context, int intervalMs, bool repeating,
                                               std::function<void()> fn) override
    {
        auto timer = std::make_shared<Timer>();
        timer->due = m_now + std::chrono::milliseconds(intervalMs);
        timer->intervalMs = intervalMs;
        timer->repeating = repeating;
        timer->context = context;
        timer->fn = std::move(fn);
        m_timers.push_back(timer);
        return std::make_unique<Handle>(timer);
    }

    void advance(std::chrono::milliseconds by)
    {
        const auto target = m_now + by;
        for (;;) {
            // The search starts afresh after each callback, which may have started or stopped
            // timers. With a repeating 100 ms and a single 250 ms timer, advancing by 300 ms fires
            // at 100, 200, 250 and 300.
            std::shared_ptr<Timer> next;
            for (const auto& t : m_timers)
                if (t->active && t->context && t->due <= target && (!next || t->due < next->due))
                    next = t;
            if (!next)
                break;
            m_now = next->due;
            // Updated before the callback, so one that stops its own timer has the last word. A
            // repeating interval must be above 0, or the loop would not end.
            if (next->repeating)
                next->due += std::chrono::milliseconds(next->intervalMs);
            else
                next->active = false;
            auto fn = next->fn; // the timer may be stopped and released while it runs
            fn();
        }
        m_now = target;
        std::erase_if(m_timers, [](const auto& t) { return !t->active; });
    }

    // Intervals of the timers still armed, oldest first.
    std::vector<int> armedIntervals() const
    {
        std::vector<int> out;
        for (const auto& t : m_timers)
            if (t->active)
                out.push_back(t->intervalMs);
        return out;
    }

private:
    class Handle final : public speech::SpeechTimer
    {
    public:
        explicit Handle(std::shared_ptr<Timer> timer) : m_timer(std::move(timer)) {}
        ~Handle() override { stop(); }
        void stop() override { m_timer->active = false; }

    private:
        std::shared_ptr<Timer> m_timer;
    };

    std::chrono::steady_clock::time_point m_now{std::chrono::hours(1)};
    std::vector<std::shared_ptr<Timer>> m_timers;
};

} // namespace tolvin::test
