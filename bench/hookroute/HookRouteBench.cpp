// One key event through the whole keyboard-hook callback as the entry point builds it (routing,
// hotkey manager, hotkey matching, the key event dispatcher and the typed-word tracker), called
// directly on an input thread, without winsim's cross-thread delivery. Reports the median and
// the 99th percentile per key event; the hook must decide at once (budget: 10 microseconds at
// the 99th percentile on a quiet machine). What the callback leaves for its thread to do once it
// has returned (input the program sends, a step handed to the clipboard worker) runs between
// the measured calls, as the input thread's event loop runs it between keys.
#include "core/CachedSettings.h"
#include "core/ClipboardWorker.h"
#include "core/ExclusionService.h"
#include "app/HookPipeline.h"
#include "dictionary/ReplacementExecutor.h"
#include "input/HotkeyDefinitions.h"
#include "input/HotkeyManager.h"
#include "input/IPromptHotkeySource.h"
#include "typing/KeyEventDispatcher.h"
#include "input/PromptHotkeyStorage.h"
#include "input/ReplacementLifecycle.h"
#include "input/TokenTracker.h"
#include "platform/InputMarkers.h"
#include "platform/windows/PlatformFactory.h"
#include "typing/SentencePunctuationCoordinator.h"

#include <winsim/desktop.h>

#include "BenchSupport.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>

#include <pthread.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

using namespace tolvin;

namespace {

// Three prompts with hotkeys, read during an action.
class PromptLibrary : public IPromptHotkeySource
{
public:
    std::vector<PromptHotkeyBinding> hotkeyBindings() const override
    {
        std::vector<PromptHotkeyBinding> out;
        for (const char* text : {"Ctrl+Alt+1", "Ctrl+Alt+2", "Ctrl+Alt+3"})
            out.push_back({text, *parseHotkeyString(text)});
        return out;
    }
    std::vector<PromptHotkeyBinding> speechHotkeyBindings() const override { return {}; }
    std::optional<std::string> promptIdForHotkey(const std::string& text) const override
    {
        return text;
    }
    std::optional<std::string> promptIdForSpeechHotkey(const std::string&) const override
    {
        return std::nullopt;
    }
};

KeyEvent keyEvent(std::uint16_t virtualKey, bool down)
{
    return KeyEvent{virtualKey, 0,     down,  false, false, false, false,
                    false,      false, false, false, false, true};
}

// The frame objects of the hook pipeline with a program in front.
struct Pipeline
{
    // With `sentencePunctuation` the dispatcher gets the sentence-punctuation coordinator, which
    // reads the focused field through UI Automation.
    explicit Pipeline(bool sentencePunctuation = false)
    {
        winsim::resetDesktop();
        const winsim::Program program = winsim::startProgram(u"C:\\Windows\\notepad.exe");
        const HWND window = winsim::createWindow(program, u"Notepad", u"Untitled");
        edit = winsim::createEditControl(window);
        winsim::setForegroundWindow(edit);
        exclusions.setActiveProgram("C:\\Windows\\notepad.exe");
        if (sentencePunctuation) {
            DispatcherActions actions;
            actions.sentencePunctuation = std::make_shared<speech::SentencePunctuationCoordinator>(
                exclusions, extractor(), std::make_shared<ReplacementExecutor>(),
                platform.textInjector);
            dispatcher = std::make_shared<KeyEventDispatcher>(
                tracker, platform.inputSources, extractor(), platform.textInjector,
                platform.clipboard, hotkeys, prompts, &hotkeyManager, &exclusions, nullptr,
                settings, &lifecycle, actions);
        }
        hotkeys->load();
        prompts->rebuild();
        lifecycle.keyboardHook = platform.keyboardHook.get();
        callback = app::makeHookCallback(
            {dispatcher, platform.inputSources, &lifecycle, &hotkeyManager, &exclusions, &tracker});
    }

    std::shared_ptr<ITextExtractor> extractor()
    {
        return std::shared_ptr<ITextExtractor>(platform.textExtractor.get(),
                                               [](ITextExtractor*) {});
    }

    HWND edit = nullptr;
    PlatformServices platform = createPlatformServices();
    ExclusionService exclusions;
    LayoutMaps maps;
    TokenTracker tracker{maps};
    HotkeyManager hotkeyManager;
    ReplacementLifecycle lifecycle;
    PromptLibrary library;
    std::shared_ptr<HotkeyDefinitions> hotkeys = std::make_shared<HotkeyDefinitions>();
    std::shared_ptr<PromptHotkeyStorage> prompts = std::make_shared<PromptHotkeyStorage>(&library);
    std::shared_ptr<CachedSettings> settings = makeSettings();
    std::shared_ptr<KeyEventDispatcher> dispatcher = std::make_shared<KeyEventDispatcher>(
        tracker, platform.inputSources,
        std::shared_ptr<ITextExtractor>(platform.textExtractor.get(), [](ITextExtractor*) {}),
        platform.textInjector, platform.clipboard, hotkeys, prompts, &hotkeyManager, &exclusions,
        nullptr, settings, &lifecycle);

    static std::shared_ptr<CachedSettings> makeSettings()
    {
        auto settings = std::make_shared<CachedSettings>();
        settings->sentencePunctuationEnabled = true;
        return settings;
    }
    std::function<bool(const KeyEvent&)> callback;
};

// "hello world " as key-down and key-up events: words end and new ones start, so the token
// stays as short as in real typing.
std::vector<KeyEvent> typingStream()
{
    std::vector<KeyEvent> events;
    for (char c : std::string("HELLO WORLD ")) {
        events.push_back(keyEvent(static_cast<std::uint16_t>(c), true));
        events.push_back(keyEvent(static_cast<std::uint16_t>(c), false));
    }
    return events;
}

void press(std::vector<KeyEvent>& events, std::uint16_t key)
{
    events.push_back(keyEvent(key, true));
    events.push_back(keyEvent(key, false));
}

// "OK. NEXT": a sentence end followed by a capital the program types.
void pressCorrectedSentence(std::vector<KeyEvent>& events)
{
    for (char c : std::string("OK"))
        press(events, static_cast<std::uint16_t>(c));
    press(events, 0xBE); // "."
    press(events, ' ');
    for (char c : std::string("NEXT"))
        press(events, static_cast<std::uint16_t>(c));
}

// Keys that reach the typing assistants: sentence ends followed by a capital the program types,
// a Backspace, and Enter at the end of a list item.
std::vector<KeyEvent> assistantStream()
{
    std::vector<KeyEvent> events;
    pressCorrectedSentence(events);
    press(events, 8);  // Backspace
    press(events, 13); // Enter: the list item's field is read on the clipboard worker
    return events;
}

// The corrected sentence, the caret moved back behind the period, and a Backspace over it: the
// clipboard worker reads the field, deletes the period and turns the N small again.
std::vector<KeyEvent> backspaceAfterCorrectionStream()
{
    std::vector<KeyEvent> events;
    pressCorrectedSentence(events);
    for (int i = 0; i < 5; ++i)
        press(events, 0x25); // Left
    press(events, 8);        // Backspace
    return events;
}

// `betweenRounds` runs, outside the measured span, each time the stream starts again.
void measure(benchmark::State& state, Pipeline& pipeline,
             const std::vector<KeyEvent>& stream = typingStream(),
             const std::function<void()>& betweenRounds = {})
{
    std::vector<double> micros;
    micros.reserve(1 << 20);
    std::size_t next = 0;
    for (auto _ : state) {
        if (next == 0 && betweenRounds) {
            state.PauseTiming();
            betweenRounds();
            state.ResumeTiming();
        }
        const KeyEvent& event = stream[next];
        next = (next + 1) % stream.size();
        const auto start = std::chrono::steady_clock::now();
        const bool taken = pipeline.callback(event);
        const auto end = std::chrono::steady_clock::now();
        micros.push_back(std::chrono::duration<double, std::micro>(end - start).count());
        // Outside the measured span, as between a user's keystrokes: the input thread's loop
        // runs the work the callback left (a capital typed, a step handed to the clipboard
        // worker), a step moved to the clipboard worker ends, and the desktop takes what the
        // program typed instead of a key it took. The step's end reaches the hook as a signal
        // key, delivered here as the hook would.
        state.PauseTiming();
        QCoreApplication::processEvents();
        if (pipeline.dispatcher->hasDeferredStep()) {
            KeyEvent signal = keyEvent(0x87, false); // F24
            signal.origin = KeyOrigin::StepSignal;
            while (pipeline.dispatcher->hasDeferredStep()) {
                QCoreApplication::processEvents();
                pipeline.callback(signal);
            }
        }
        if (taken)
            winsim::waitForInputIdle();
        state.ResumeTiming();
    }
    tolvin::bench::reportLatencies(state, micros);
}

// Ordinary typing: every hotkey handler is asked, the typed word is tracked.
void BM_HookCallbackTyping(benchmark::State& state)
{
    Pipeline pipeline;
    measure(state, pipeline);
}
BENCHMARK(BM_HookCallbackTyping)->UseRealTime();

// While a hotkey action runs: the configured and the prompt hotkeys are matched for every key.
void BM_HookCallbackDuringAction(benchmark::State& state)
{
    Pipeline pipeline;
    pipeline.lifecycle.hotkeyInProgress = true;
    measure(state, pipeline);
}
BENCHMARK(BM_HookCallbackDuringAction)->UseRealTime();

// Keys that reach each typing assistant: sentence capitals, Backspace and the list step.
void BM_HookCallbackAssistants(benchmark::State& state)
{
    Pipeline pipeline;
    app::startClipboardWorkerThread();
    measure(state, pipeline, assistantStream());
    while (pipeline.lifecycle.busy.load())
        QCoreApplication::processEvents();
    app::stopClipboardWorkerThread();
}
BENCHMARK(BM_HookCallbackAssistants)->UseRealTime();

// A Backspace over a sentence end that the program corrected: the hook only decides, the
// field is read on the clipboard worker (outside the measured span).
void BM_HookCallbackBackspaceAfterCorrection(benchmark::State& state)
{
    Pipeline pipeline(true);
    app::startClipboardWorkerThread();
    measure(state, pipeline, backspaceAfterCorrectionStream(), [&pipeline] {
        // The keys are not delivered to the control here: it shows the corrected sentence
        // with the caret behind the period, as the Backspace finds it.
        winsim::waitForInputIdle();
        winsim::setControlText(pipeline.edit, u"OK. Next");
        winsim::setSelection(pipeline.edit, 3, 3);
    });
    while (pipeline.lifecycle.busy.load())
        QCoreApplication::processEvents();
    app::stopClipboardWorkerThread();
}
BENCHMARK(BM_HookCallbackBackspaceAfterCorrection)->UseRealTime();

// Keys typed while the list step reads the field on the clipboard worker: each key event is
// held on its way in, and routed again when it comes back after the step; both spans are
// measured, per key event, to be read against BM_HookCallbackTyping of the same run. The Enter
// that starts the step is not measured here (BM_HookCallbackAssistants has it).
void BM_HookCallbackHeldKeysReplayed(benchmark::State& state)
{
    Pipeline pipeline;
    app::startClipboardWorkerThread();
    std::vector<KeyEvent> held{keyEvent(13, false)}; // the Enter's own key-up comes during the step
    for (const KeyEvent& event : typingStream())
        held.push_back(event);
    KeyEvent signal = keyEvent(0x87, false); // F24
    signal.origin = KeyOrigin::StepSignal;
    // What the hook sees of a key sent again; the dispatcher puts back the key as it was typed.
    KeyEvent replayed = keyEvent(0x87, false);
    replayed.origin = KeyOrigin::Replayed;
    const auto replaySent = [] {
        for (const winsim::InputRecord& record : winsim::inputLog())
            if (record.extraInfo == replayMarker)
                return true;
        return false;
    };
    std::vector<double> micros;
    micros.reserve(1 << 20);
    std::size_t next = held.size();
    bool replaying = false;
    for (auto _ : state) {
        if (!replaying && next == held.size()) {
            state.PauseTiming();
            if (next != 0 && pipeline.dispatcher->hasDeferredStep()) {
                // Every key is held: the step ends, and the first held key goes out again.
                const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(10);
                while (!replaySent() && std::chrono::steady_clock::now() < giveUp) {
                    QCoreApplication::processEvents();
                    pipeline.callback(signal);
                }
                if (!replaySent()) {
                    state.SkipWithError("the held keys were never sent again");
                    break;
                }
                replaying = true;
            } else {
                // A new round: an empty field and an Enter that starts the step.
                winsim::waitForInputIdle();
                winsim::setControlText(pipeline.edit, u"");
                winsim::clearInputLog();
                pipeline.callback(keyEvent(13, true));
                QCoreApplication::processEvents(); // the step starts after the callback
                next = 0;
            }
            state.ResumeTiming();
        }
        const KeyEvent& event = replaying ? replayed : held[next];
        const auto start = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(pipeline.callback(event));
        const auto end = std::chrono::steady_clock::now();
        micros.push_back(std::chrono::duration<double, std::micro>(end - start).count());
        if (replaying) {
            // Outside the measured span, as on the input thread once the callback has
            // returned: the next held key is sent, and the desktop takes it.
            state.PauseTiming();
            QCoreApplication::processEvents();
            winsim::waitForInputIdle();
            state.ResumeTiming();
            if (!pipeline.dispatcher->hasDeferredStep()) {
                replaying = false; // the last held key is back
                next = held.size();
            }
        } else {
            ++next;
        }
    }
    tolvin::bench::reportLatencies(state, micros);
    while (pipeline.lifecycle.busy.load())
        QCoreApplication::processEvents();
    app::stopClipboardWorkerThread();
}
BENCHMARK(BM_HookCallbackHeldKeysReplayed)->UseRealTime();

} // namespace
