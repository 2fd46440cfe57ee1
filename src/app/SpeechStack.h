#pragma once

#include "speech/engine/SpeechRecords.h"
#include "speech/dictation/SpeechCoordinator.h"

#include <filesystem>
#include <functional>
#include <memory>

class QApplication;

namespace tolvin {
class IAudioCapture;
class ExclusionService;
class ReplacementExecutor;
class SoundPlayer;
class ITaskRunner;
namespace ui {
class SpeechRecordingWidget;
class TrayIcon;
} // namespace ui
namespace speech {
class BatchRecognizer;
class SpeechEngineDeliveryManager;
class SpeechRecognitionService;
} // namespace speech
} // namespace tolvin

namespace tolvin::app {

// What the speech stack is built over.
struct SpeechStackDeps
{
    QApplication& app;
    IAudioCapture* audioCapture = nullptr; // none: no dictation at all
    // Asked for the active engine version; null: no installed-model check.
    speech::SpeechEngineDeliveryManager* engineDelivery = nullptr;
    ExclusionService& exclusions;
    std::shared_ptr<ReplacementExecutor> replacementExecutor;
    SoundPlayer* soundPlayer = nullptr;
    ui::TrayIcon* trayIcon = nullptr; // none: no tray status
    // The speech-engine root ("current/models" inside holds the model files); empty: the
    // resolved default root.
    std::filesystem::path engineRoot;
    // Where the sherpa-onnx library is; empty: the system's search.
    std::filesystem::path recognizerLibraryFolder;
    // Load and unload jobs; null: the default task runner.
    ITaskRunner* taskRunner = nullptr;
    // Timers of the coordinator and the idle unload; null: the steady clock with Qt timers.
    std::shared_ptr<speech::ISpeechClock> clock;
};

// The dictation back-end and front-end. All empty when there is no audio capture. Members are
// released in reverse order: the enabled-setting callable, the overlay, the coordinator, the
// service, the loader and the recognizer.
struct SpeechStack
{
    std::shared_ptr<speech::BatchRecognizer> recognizer;
    std::function<speech::ModelLoadStatus()> loadModel;
    std::shared_ptr<speech::SpeechRecognitionService> recognitionService;
    std::shared_ptr<speech::SpeechCoordinator> coordinator;
    std::unique_ptr<ui::SpeechRecordingWidget> overlay;
    // Unloads the model when dictation was switched off in the settings and nothing runs.
    std::function<void()> applySpeechEnabledSetting;

    SpeechStack();
    SpeechStack(SpeechStack&&) noexcept;
    SpeechStack& operator=(SpeechStack&&) noexcept;
    ~SpeechStack();
};

// Builds the recognizer with its loader, the recognition service, the coordinator, the overlay
// and the tray status, and the policy that loads the model when a dictation starts and unloads
// it after "speechEngineIdleUnloadMinutes" (default 15) without one.
SpeechStack buildSpeechStack(const SpeechStackDeps& deps);

} // namespace tolvin::app
