#pragma once

// The auto-replacement coordinator wired as the composition root wires it, over the shipped
// dictionaries (from the working folder), the real replacement executor (text injector, layout
// manager, clipboard) and a simulated Notepad edit control. Keys are physical keys through the
// keyboard hook on an input thread, whose callback calls the tracker and the coordinator in the
// order of the program's key-event dispatcher. A test may put its own injector or layout manager
// (built on the real ones) in their place, and hear the coordinator's callbacks.
#include "core/CachedSettings.h"
#include "core/ExclusionService.h"
#include "dictionary/AutoReplacementCoordinator.h"
#include "dictionary/AutoReplacer.h"
#include "dictionary/DictionaryManager.h"
#include "dictionary/HeldCharBinding.h"
#include "dictionary/ReplacementExecutor.h"
#include "input/LayoutMaps.h"
#include "input/TokenTracker.h"
#include "platform/windows/ClipboardProcessor.h"
#include "platform/windows/WinInputSourceManager.h"
#include "platform/windows/WinKeyboardHook.h"
#include "platform/windows/WinTextInjector.h"
#include "support/InputThread.h"
#include "support/TestEnvironment.h"
#include "support/TypingCorpus.h"
#include "support/WinsimNotepad.h"

#include <winsim/desktop.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

namespace tolvin::test {

template <typename Injector = WinTextInjector, typename Sources = WinInputSourceManager>
class BasicCoordinatorDesk : public WinsimNotepad
{
public:
    // Loads the dictionaries, opens the editor and starts the hook; false when something failed.
    bool start()
    {
        manager = std::make_unique<DictionaryManager>();
        manager->load();
        replacer = std::make_shared<AutoReplacer>(*manager);
        if (!replacer->waitForShortWordTable(std::chrono::seconds(30)))
            return false;

        openNotepad();

        executor->setTextInjector(injector);
        executor->setInputSourceManager(std::make_shared<WinInputSourceManager>());
        executor->setClipboard(std::make_shared<ClipboardProcessor>());
        tracker->setReplacementExecutor(executor);
        bindHeldCharHandOver(*executor, tracker);
        exclusions->setActiveProgram(winsim::toUtf8(kNotepad));

        coordinator = std::make_shared<AutoReplacementCoordinator>(
            tracker, executor, replacer, sources, exclusions, settings,
            [this](bool on) {
                hotkeyInProgress = on;
                called(on ? "hotkey:on" : "hotkey:off");
            },
            [this](bool busy) { called(busy ? "busy:on" : "busy:off"); },
            [this] { return hotkeyInProgress.load(); }, [this] { called("dropCorrection"); },
            [this] { called("clearNavigation"); },
            [this](int delta) { called("undoOffset:" + std::to_string(delta)); });
        coordinator->setClock([] {
            return std::chrono::steady_clock::time_point(std::chrono::milliseconds(winsim::now()));
        });

        if (beforeHook && !beforeHook())
            return false;

        hook.setCallback([this](const KeyEvent& event) { return dispatch(event); });
        bool started = false;
        input.run([&] { started = hook.start(); });
        return started;
    }

    void stop()
    {
        input.run([this] { hook.stop(); });
        waitUntil([this] { return !executor->isBusy(); });
    }

    // The layout the user has on in the editor.
    void setLayout(KeyboardLayout layout)
    {
        winsim::setThreadLayout(
            program.threadId,
            winsim::hkl(isRussian(layout) ? winsim::layoutRuRu : winsim::layoutEnUs));
    }

    // Presses the keys at the positions of US key characters, with Shift for capitals and
    // shifted symbols.
    static void typeKeys(std::string_view usKeys) { typeUsKeys(usKeys); }

    std::string editorText()
    {
        winsim::waitForInputIdle();
        return winsim::controlTextUtf8(edit);
    }

    // An empty editor and a fresh word, as after a click into a new document.
    void clearEditor()
    {
        winsim::waitForInputIdle();
        winsim::setControlText(edit, u"");
        input.run([this] {
            tracker->reset();
            replacer->reset();
        });
    }

    // The key-event dispatcher's calls, in its order, for keys no hotkey took.
    bool dispatch(const KeyEvent& event)
    {
        tracker->applyPendingReset();
        const KeyboardLayout layout =
            sources->isRussianLayoutActive() ? KeyboardLayout::Russian : KeyboardLayout::English;
        const auto assisting = [&] {
            return settings->autoReplacementEnabled && !event.ctrl && !event.alt && !event.win &&
                   !hotkeyInProgress;
        };
        if (!event.keyDown) {
            if (assisting() && coordinator->plannedLayout())
                return coordinator->executePlannedWithFeedback(event.fromHook);
            return false;
        }
        if (tracker->handleKeyEvent(event, layout))
            return true;
        if (tracker->hasReadyAction())
            tracker->completeReadyAction();
        if (coordinator->retypeKeyInExpectedLayout(event, event.capsLock))
            return true;
        tracker->onKeyDown(event, layout);
        if (!assisting() || TokenTracker::isModifierKey(event.virtualKey))
            return false;
        switch (event.virtualKey) {
        case VK_SPACE: {
            const bool planned = coordinator->planReplacement(layout);
            if (onSpacePlan)
                onSpacePlan(planned);
            if (!replacer->plannedReplacement())
                return false;
            break;
        }
        case VK_BACK:
        case VK_TAB:
        case VK_RETURN:
        case VK_ESCAPE:
        case VK_DELETE: return false;
        default:
            if (!remembered.empty())
                return coordinator->handleOppositeLayoutWord(event, remembered);
            return coordinator->handleTypedKey(event, sentenceStart);
        }
        return coordinator->executePlannedWithFeedback(event.fromHook);
    }

    std::unique_ptr<DictionaryManager> manager;
    std::shared_ptr<AutoReplacer> replacer;
    LayoutMaps maps;
    std::shared_ptr<TokenTracker> tracker = std::make_shared<TokenTracker>(maps);
    std::shared_ptr<ReplacementExecutor> executor = std::make_shared<ReplacementExecutor>();
    std::shared_ptr<Injector> injector = std::make_shared<Injector>();
    std::shared_ptr<Sources> sources = std::make_shared<Sources>();
    std::shared_ptr<ExclusionService> exclusions = std::make_shared<ExclusionService>();
    std::shared_ptr<CachedSettings> settings = std::make_shared<CachedSettings>();
    std::shared_ptr<AutoReplacementCoordinator> coordinator;
    std::atomic<bool> hotkeyInProgress{false};
    std::string remembered;                 // the dispatcher's text for handleOppositeLayoutWord
    std::atomic<bool> sentenceStart{false}; // the dispatcher's sentence-start state
    // Called on the input thread after the space key's planning, with its result.
    std::function<void(bool planned)> onSpacePlan;
    // Told of the coordinator's callbacks by name ("hotkey:on", "busy:off", "undoOffset:-1"...).
    std::function<void(std::string what)> onCoordinatorCall;
    // Runs once the coordinator is made, before the hook starts; false fails start().
    std::function<bool()> beforeHook;

    InputThread input;
    WinKeyboardHook hook;

private:
    void called(std::string what)
    {
        if (onCoordinatorCall)
            onCoordinatorCall(std::move(what));
    }
};

using CoordinatorDesk = BasicCoordinatorDesk<>;

} // namespace tolvin::test
