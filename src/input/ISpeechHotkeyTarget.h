#pragma once

#include <memory>

namespace tolvin {

struct PromptModel;
class PromptProcessor;

// What the speech hotkeys need of the dictation: its phase, read on the input thread, and
// requests that the implementation queues to the dictation's own thread and returns from at
// once. The speech coordinator is given to the key event dispatcher through it.
class ISpeechHotkeyTarget
{
public:
    enum class Phase { Idle, Recording, Processing, Other };

    virtual ~ISpeechHotkeyTarget() = default;
    virtual Phase phase() const = 0;
    virtual void startRecording() = 0;
    virtual void stopRecording() = 0;
    virtual void cancel() = 0;
    virtual void startRecordingForPrompt(const PromptModel& prompt,
                                         std::shared_ptr<PromptProcessor> processor) = 0;
};

} // namespace tolvin
