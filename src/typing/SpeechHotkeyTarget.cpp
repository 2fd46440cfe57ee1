/*
 * Turns speech hotkey actions into queued calls on the speech coordinator and maps the
 * coordinator's phase to the phases the hotkey code knows. Each method first checks the guarded
 * pointer: without a coordinator, the phase reads as Idle and a request is dropped without a sign
 * to the caller. Because a request is only queued, the phase may still have its old value right
 * after it.
 */
#include "typing/SpeechHotkeyTarget.h"

#include "cloud/PromptModel.h"
#include "speech/dictation/SpeechCoordinator.h"

#include <QMetaObject>

namespace tolvin {

using speech::SpeechCoordinator;
using speech::SpeechCoordinatorPhase;

SpeechHotkeyTarget::SpeechHotkeyTarget(SpeechCoordinator* coordinator) : m_coordinator(coordinator)
{}

ISpeechHotkeyTarget::Phase SpeechHotkeyTarget::phase() const
{
    const SpeechCoordinator* coordinator = m_coordinator.data();
    if (!coordinator)
        return Phase::Idle;
    switch (coordinator->phase()) {
    case SpeechCoordinatorPhase::Idle: return Phase::Idle;
    case SpeechCoordinatorPhase::Recording: return Phase::Recording;
    case SpeechCoordinatorPhase::Processing: return Phase::Processing;
    // Phases without a counterpart become Other, so they are not mistaken for Idle.
    default: return Phase::Other;
    }
}

void SpeechHotkeyTarget::startRecording()
{
    if (SpeechCoordinator* coordinator = m_coordinator.data())
        QMetaObject::invokeMethod(coordinator, &SpeechCoordinator::startRecording,
                                  Qt::QueuedConnection);
}

void SpeechHotkeyTarget::stopRecording()
{
    if (SpeechCoordinator* coordinator = m_coordinator.data())
        QMetaObject::invokeMethod(coordinator, &SpeechCoordinator::stopRecording,
                                  Qt::QueuedConnection);
}

void SpeechHotkeyTarget::cancel()
{
    if (SpeechCoordinator* coordinator = m_coordinator.data())
        QMetaObject::invokeMethod(coordinator, &SpeechCoordinator::cancel, Qt::QueuedConnection);
}

void SpeechHotkeyTarget::startRecordingForPrompt(const PromptModel& prompt,
                                                 std::shared_ptr<PromptProcessor> processor)
{
    SpeechCoordinator* coordinator = m_coordinator.data();
    if (!coordinator)
        return;
    // The lambda runs after this method has returned, so it holds its own copy of the prompt and a
    // share in the processor.
    QMetaObject::invokeMethod(
        coordinator,
        [coordinator, prompt, processor = std::move(processor)] {
            coordinator->startRecordingForPrompt(prompt, processor);
        },
        Qt::QueuedConnection);
}

} // namespace tolvin
