#pragma once

#include "input/ISpeechHotkeyTarget.h"

#include <QPointer>

namespace tolvin {

namespace speech {
class SpeechCoordinator;
}

// The speech coordinator as the speech hotkeys see it: the phase is read where the hotkey is
// handled (the input thread), every request is queued to the coordinator's own thread and the
// call returns at once. The coordinator must outlive the calls (the dispatcher drops this at
// shut-down with releasePendingRefs before the coordinator goes); requests still queued when
// it is destroyed are dropped with it.
class SpeechHotkeyTarget : public ISpeechHotkeyTarget
{
public:
    explicit SpeechHotkeyTarget(speech::SpeechCoordinator* coordinator);

    Phase phase() const override;
    void startRecording() override;
    void stopRecording() override;
    void cancel() override;
    void startRecordingForPrompt(const PromptModel& prompt,
                                 std::shared_ptr<PromptProcessor> processor) override;

private:
    QPointer<speech::SpeechCoordinator> m_coordinator;
};

} // namespace tolvin
