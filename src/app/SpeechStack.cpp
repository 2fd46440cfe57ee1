/*
 * Wires dictation together and decides when the speech model is held in memory. buildSpeechStack
 * creates the recognizer, its loader, the recognition service, the coordinator and the overlay,
 * then connects them through the coordinator's signals. A phase change reaches the overlay, the
 * tray status and SpeechModelLifetime. The last posts load and unload jobs to a task runner; they
 * share one mutex and one recognizer, and a generation counter lets a new dictation overrule an
 * unload that is already posted.
 */
#include "app/SpeechStack.h"

#include "core/StdThreadTaskExecutor.h"
#include "core/TaskRunners.h"
#include "speech/AudioProcessor.h"
#include "speech/SpeechRecognitionService.h"
#include "speech/VoiceActivityDetector.h"
#include "speech/engine/BatchRecognizer.h"
#include "speech/engine/EngineLayout.h"
#include "speech/engine/SpeechEngineDeliveryManager.h"
#include "speech/post/TextPostProcessor.h"
#include "ui/SpeechRecordingWidget.h"
#include "ui/TrayIcon.h"

#include <QApplication>
#include <QPointer>
#include <QSettings>

#include <atomic>
#include <mutex>

namespace tolvin::app {

namespace {

using speech::SpeechCoordinatorPhase;

constexpr int kDefaultIdleMinutes = 15;
// 35791 * 60000 = 2147460000 ms still fits a 32-bit int; one minute more would overflow it.
constexpr int kMaxIdleMinutes = 35791; // the largest whole minute count a timer interval holds

// Loads the model when a dictation starts and unloads it after the idle time or when dictation
// is switched off; a dictation start raises the generation, so that an unload scheduled before
// it finds itself stale and keeps the model.
struct SpeechModelLifetime
{
    // Shared with the unload jobs, which may still be queued when this object is gone.
    std::shared_ptr<std::atomic<std::uint64_t>> generation =
        std::make_shared<std::atomic<std::uint64_t>>(0);
    // Held for a whole load or unload job, so the two never overlap on the recognizer.
    std::shared_ptr<std::mutex> modelMutex = std::make_shared<std::mutex>();
    std::unique_ptr<speech::SpeechTimer> idleTimer;
    std::shared_ptr<speech::BatchRecognizer> recognizer;
    std::function<speech::ModelLoadStatus()> loadModel;
    // Weak, because the coordinator's own connection owns this object; a shared pointer would form
    // a cycle and keep both alive.
    std::weak_ptr<speech::SpeechCoordinator> coordinator;
    std::shared_ptr<speech::ISpeechClock> clock;
    ITaskRunner* runner = nullptr;
    QObject* timerContext = nullptr;

    bool loadedOrLoading() const { return recognizer->isReady() || recognizer->isLoading(); }

    void lazyLoad()
    {
        if (loadedOrLoading())
            return;
        // The job captures copies of the shared members instead of this, so it stays valid if the
        // lifetime ends before it runs.
        runner->post("main_gui", "speechModelLazyLoad",
                     [mutex = modelMutex, recognizer = recognizer, load = loadModel] {
                         // Readiness is tested again under the mutex: of two load jobs queued
                         // before the model was ready, the second finds it loaded and does
                         // nothing.
                         std::lock_guard lock(*mutex);
                         if (!recognizer->isReady())
                             (void)load();
                     });
    }

    void unload(std::uint64_t expectedGeneration, const char* reason)
    {
        runner->post("main_gui", "speechModelUnload",
                     [mutex = modelMutex, generation = generation, recognizer = recognizer,
                      expectedGeneration, reason = std::string(reason)] {
                         std::lock_guard lock(*mutex);
                         // With generation 3 at posting time, a dictation that starts before the
                         // job runs raises it to 4; the numbers differ and the model stays.
                         if (generation->load() == expectedGeneration && recognizer->isReady())
                             recognizer->unload();
                     });
    }

    bool coordinatorBusy() const
    {
        // Completed and Error count as not busy, and so does a coordinator that has already been
        // destroyed.
        const auto c = coordinator.lock();
        return c && (c->phase() == SpeechCoordinatorPhase::Recording ||
                     c->phase() == SpeechCoordinatorPhase::Processing);
    }

    void onIdleTimeout()
    {
        if (!coordinatorBusy())
            unload(generation->load(), "idle timeout");
    }

    void onPhaseChanged(SpeechCoordinatorPhase phase)
    {
        if (phase == SpeechCoordinatorPhase::Recording ||
            phase == SpeechCoordinatorPhase::Processing) {
            // The generation goes up before lazyLoad looks at the recognizer. While an unload is
            // pending the model still counts as loaded and no load is posted, so only the changed
            // number keeps that unload from removing it.
            ++*generation;
            idleTimer.reset();
            lazyLoad();
            return;
        }
        if (!loadedOrLoading())
            return;
        // Read afresh at each phase change, so a changed setting takes effect at the end of the
        // next dictation. A missing value counts as switched off.
        QSettings settings;
        if (settings.value("speechRecognitionEnabled", false).toBool()) {
            const int minutes =
                settings.value("speechEngineIdleUnloadMinutes", kDefaultIdleMinutes).toInt();
            // Zero or a negative number starts no timer, and the model then stays loaded. A new
            // timer replaces the one from an earlier phase, so the idle time counts from the
            // latest change.
            if (minutes > 0) {
                idleTimer = clock->start(timerContext, std::min(minutes, kMaxIdleMinutes) * 60000,
                                         false, [this] { onIdleTimeout(); });
            }
        } else {
            idleTimer.reset();
            unload(generation->load(), "feature disabled");
        }
    }

    void applySpeechEnabledSetting()
    {
        if (QSettings().value("speechRecognitionEnabled", false).toBool())
            return;
        // During a dictation nothing is done here; onPhaseChanged reads the same setting when the
        // dictation ends and unloads then.
        if (coordinatorBusy() || !loadedOrLoading())
            return;
        idleTimer.reset();
        unload(generation->load(), "feature disabled");
    }
};

} // namespace

SpeechStack::SpeechStack() = default;
SpeechStack::SpeechStack(SpeechStack&&) noexcept = default;
SpeechStack& SpeechStack::operator=(SpeechStack&&) noexcept = default;
// The coordinator was built over references to the service, so it has to go first. The loader
// holds its own share of the recognizer and is cleared before the last reset. On a moved-from
// stack the pointers are null and the resets do nothing.
SpeechStack::~SpeechStack()
{
    applySpeechEnabledSetting = nullptr;
    overlay.reset();
    coordinator.reset();
    recognitionService.reset();
    loadModel = nullptr;
    recognizer.reset();
}

SpeechStack buildSpeechStack(const SpeechStackDeps& deps)
{
    SpeechStack stack;
    // The callables are empty in this case too, and calling an empty std::function throws, so
    // callers must test applySpeechEnabledSetting first.
    if (!deps.audioCapture)
        return stack;
    const std::filesystem::path engineRoot =
        deps.engineRoot.empty() ? resolveSpeechEngineRoot() : deps.engineRoot;

    stack.recognizer = std::make_shared<speech::BatchRecognizer>(deps.recognizerLibraryFolder);
    // Nothing is loaded at build time. The loader keeps the recognizer and the root path by value
    // and runs later inside the job posted by lazyLoad.
    stack.loadModel = [recognizer = stack.recognizer, engineRoot] {
        speech::DecodingOptions options;
        options.decodingMethod = "greedy_search";
        options.maxActivePaths = 4;
        return recognizer->initialize(speech::ModelProfile::builtinDefault(),
                                      engineRoot / "current" / "models", options);
    };

    stack.recognitionService = std::make_shared<speech::SpeechRecognitionService>();
    speech::ServiceDependencies services;
    // The service uses the same recognizer that the loader fills, so a finished load needs no
    // further hand-over.
    services.recognizer = stack.recognizer;
    services.audioProcessor = std::make_shared<speech::AudioProcessor>(16000);
    services.voiceActivityDetector = std::make_shared<speech::VoiceActivityDetector>(0.5F, 30);
    services.textProcessor = std::make_shared<speech::TextPostProcessor>();
    services.executor = std::make_shared<speech::StdThreadTaskExecutor>();
    (void)stack.recognitionService->initialize(std::move(services));

    speech::SpeechCoordinator::EngineVersionSource engineVersion;
    if (speech::SpeechEngineDeliveryManager* delivery = deps.engineDelivery) {
        // The delivery manager belongs to someone else and may go first; the guard then yields no
        // version instead of following a dangling pointer.
        QPointer<speech::SpeechEngineDeliveryManager> guard(delivery);
        engineVersion = [guard]() -> std::optional<std::string> {
            return guard ? guard->layout().readCurrentVersion() : std::nullopt;
        };
        // A newly installed engine is picked up at the next dictation start.
        QObject::connect(delivery, &speech::SpeechEngineDeliveryManager::installed, delivery,
                         [](const QString&) {});
    }
    stack.coordinator = std::make_shared<speech::SpeechCoordinator>(
        *deps.audioCapture, *stack.recognitionService, engineVersion, deps.exclusions,
        deps.replacementExecutor, deps.soundPlayer, speech::SpeechHistoryStore(), nullptr,
        deps.clock);
    speech::SpeechCoordinator* coordinator = stack.coordinator.get();

    stack.overlay = std::make_unique<ui::SpeechRecordingWidget>();
    // A plain pointer is enough: the overlay is the receiver of these connections, and Qt removes
    // them when either side is destroyed.
    ui::SpeechRecordingWidget* overlay = stack.overlay.get();
    QObject::connect(coordinator, &speech::SpeechCoordinator::diagnostic, overlay,
                     &ui::SpeechRecordingWidget::setDiagnostic);
    QObject::connect(coordinator, &speech::SpeechCoordinator::levelChanged, overlay,
                     &ui::SpeechRecordingWidget::setLevel);
    QObject::connect(coordinator, &speech::SpeechCoordinator::phaseChanged, overlay,
                     [overlay](SpeechCoordinatorPhase phase) { overlay->setPhase(int(phase)); });
    QObject::connect(coordinator, &speech::SpeechCoordinator::progressChanged, overlay,
                     &ui::SpeechRecordingWidget::setProgress);

    if (ui::TrayIcon* tray = deps.trayIcon) {
        QObject::connect(
            coordinator, &speech::SpeechCoordinator::phaseChanged, tray,
            [tray](SpeechCoordinatorPhase phase) {
                // The flag is true in Recording and Processing only, the same two phases that
                // coordinatorBusy treats as busy. Idle clears the text.
                switch (phase) {
                case SpeechCoordinatorPhase::Idle: tray->setActivityStatus(QString(), false); break;
                case SpeechCoordinatorPhase::Recording:
                    tray->setActivityStatus(QStringLiteral("Запись речи..."), true);
                    break;
                case SpeechCoordinatorPhase::Processing:
                    tray->setActivityStatus(QStringLiteral("Обработка речи..."), true);
                    break;
                case SpeechCoordinatorPhase::Completed:
                    tray->setActivityStatus(QStringLiteral("Распознавание завершено"), false);
                    break;
                case SpeechCoordinatorPhase::Error:
                    tray->setActivityStatus(QStringLiteral("Ошибка распознавания"), false);
                    break;
                }
            });
    }

    auto lifetime = std::make_shared<SpeechModelLifetime>();
    lifetime->recognizer = stack.recognizer;
    lifetime->loadModel = stack.loadModel;
    lifetime->coordinator = stack.coordinator;
    // The coordinator receives deps.clock even when it is null, but the lifetime calls its clock
    // directly and therefore needs a real one. The task runner gets a fallback for the same
    // reason.
    lifetime->clock = deps.clock ? deps.clock : speech::qtSpeechClock();
    lifetime->runner = deps.taskRunner ? deps.taskRunner : defaultTaskRunner();
    lifetime->timerContext = &deps.app;
    // The connection (and with it the lifetime) goes with the coordinator.
    QObject::connect(coordinator, &speech::SpeechCoordinator::phaseChanged, coordinator,
                     [lifetime](SpeechCoordinatorPhase phase) { lifetime->onPhaseChanged(phase); });
    // The connection above holds the only lasting strong reference. The weak one lets a late call
    // after the coordinator's end do nothing, and keeps this callable from prolonging the
    // lifetime.
    std::weak_ptr<SpeechModelLifetime> weakLifetime = lifetime;
    stack.applySpeechEnabledSetting = [weakLifetime] {
        if (const auto l = weakLifetime.lock())
            l->applySpeechEnabledSetting();
    };
    return stack;
}

} // namespace tolvin::app
