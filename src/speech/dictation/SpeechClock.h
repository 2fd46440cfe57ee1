#pragma once

#include <chrono>
#include <functional>
#include <memory>

class QObject;

namespace tolvin::speech {

// A running timer of the dictation; destroying the handle or calling stop() ends it.
class SpeechTimer
{
public:
    virtual ~SpeechTimer() = default;
    virtual void stop() = 0;
};

// The time source and timers of the speech coordinator: the steady clock and Qt timers in the
// program, a hand-driven clock in tests.
class ISpeechClock
{
public:
    virtual ~ISpeechClock() = default;
    virtual std::chrono::steady_clock::time_point now() const = 0;
    // Calls `fn` on `context`'s thread after `intervalMs`, once or every interval until stopped;
    // nothing is called once `context` is gone.
    virtual std::unique_ptr<SpeechTimer> start(QObject* context, int intervalMs, bool repeating,
                                               std::function<void()> fn) = 0;
};

// The steady clock with QTimers parented to the context.
std::shared_ptr<ISpeechClock> qtSpeechClock();

} // namespace tolvin::speech
