#include "input/ReplacementLifecycle.h"

#include "core/ClipboardWorker.h"
#include "platform/IKeyboardHook.h"

#include <QCoreApplication>
#include <QPointer>
#include <QTimer>

#include <cstdio>
#include <exception>
#include <memory>
#include <utility>

namespace tolvin {

namespace {

constexpr auto relaxed = std::memory_order_relaxed;

// Runs the action; an exception ends the action (so the pipeline does not stay in the
// action-running state, where every hotkey is swallowed) and goes no further.
void runAction(ReplacementLifecycle& lifecycle, const std::function<void()>& action)
{
    const char* error = nullptr;
    std::string message;
    try {
        action();
        return;
    } catch (const std::exception& e) {
        message = e.what();
        error = message.c_str();
    } catch (...) {
        error = "unknown exception";
    }
    std::fprintf(stderr, "[ReplacementLifecycle] event=actionFailed error=\"%s\"\n", error);
    lifecycle.finishHotkeyAction();
}

} // namespace

void ReplacementLifecycle::executeHotkeyAsync(std::function<void()> action)
{
    hotkeyInProgress.store(true, relaxed);
    busy.store(true, relaxed);
    if (IKeyboardHook* hook = keyboardHook.load(relaxed))
        hook->setIgnoreInjectedInput(true);

    QObject* context = app::clipboardWorkerContext();
    if (!context) {
        // No application object: nothing can run later, so the action runs here.
        runAction(*this, action);
        return;
    }
    QTimer::singleShot(0, context, [this, context, action = std::move(action)]() mutable {
        IKeyboardHook* hook = keyboardHook.load(relaxed);
        if (!hook) {
            runAction(*this, action);
            return;
        }
        hook->releaseHeldModifiers();
        // Two paths lead to the action, the hook's barrier and the fallback timer; the first
        // one runs it, the second finds the flag set.
        auto done = std::make_shared<std::atomic<bool>>(false);
        auto shared = std::make_shared<std::function<void()>>(std::move(action));
        QPointer<QObject> guardedContext(context);
        auto completion = [this, done, shared, guardedContext] {
            if (done->exchange(true))
                return;
            QObject* target = guardedContext.data();
            if (!target)
                return;
            QTimer::singleShot(0, target, [this, shared] { runAction(*this, *shared); });
        };
        hook->runAfterInjectedInput(completion);
        QTimer::singleShot(barrierFallbackMs, context, completion);
    });
}

void ReplacementLifecycle::setBusy(bool value)
{
    busy.store(value, relaxed);
    if (IKeyboardHook* hook = keyboardHook.load(relaxed))
        hook->setIgnoreInjectedInput(value);
}

void ReplacementLifecycle::finishHotkeyAction()
{
    IKeyboardHook* hook = keyboardHook.load(relaxed);
    if (hook) {
        // What the user still holds is down again for the keys that follow.
        hook->restoreHeldModifiers();
        hook->resetModifierTracking();
    }
    busy.store(false, relaxed);
    if (hook)
        hook->setIgnoreInjectedInput(false);
    hotkeyInProgress.store(false, relaxed);
}

} // namespace tolvin
