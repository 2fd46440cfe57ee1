// How long the keyboard hook's callback takes when it starts a replacement that goes through
// the clipboard while another program holds the clipboard open: the paste waits on the clipboard
// worker, the callback must not. Reports the callback's median, 99th percentile and worst case
// (microseconds) and whether the hook was still installed at the end (Windows removes a hook
// that overruns LowLevelHooksTimeout).
#include "core/ClipboardWorker.h"
#include "dictionary/ReplacementExecutor.h"
#include "platform/windows/ClipboardProcessor.h"
#include "platform/windows/WinInputSourceManager.h"
#include "platform/windows/WinKeyboardHook.h"
#include "platform/windows/WinTextInjector.h"

#include <winsim/desktop.h>

#include <QObject>
#include <QThread>

#include "BenchSupport.h"

#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

void BM_HookCallbackStartingAPasteWhileTheClipboardIsHeld(benchmark::State& state)
{
    winsim::resetDesktop();
    const winsim::Program notepad = winsim::startProgram(u"C:\\Windows\\notepad.exe");
    const winsim::Program holder = winsim::startProgram(u"C:\\Tools\\clipboard-manager.exe");
    winsim::EditOptions options;
    options.multiline = true;
    HWND edit =
        winsim::createEditControl(winsim::createWindow(notepad, u"Notepad", u"Notepad"), options);
    winsim::setForegroundWindow(edit);
    tolvin::app::startClipboardWorkerThread();

    auto executor = std::make_shared<tolvin::ReplacementExecutor>();
    executor->setTextInjector(std::make_shared<tolvin::WinTextInjector>());
    executor->setInputSourceManager(std::make_shared<tolvin::WinInputSourceManager>());
    executor->setClipboard(std::make_shared<tolvin::ClipboardProcessor>());
    const std::string text(301, 'x'); // long enough to be pasted

    std::mutex mutex;
    std::vector<double> micros;
    QThread input;
    input.start();
    QObject context;
    context.moveToThread(&input);
    tolvin::WinKeyboardHook hook;
    hook.setCallback([&](const tolvin::KeyEvent& event) {
        if (event.virtualKey != VK_F12 || !event.keyDown)
            return false;
        const auto start = std::chrono::steady_clock::now();
        executor->replaceTextForPlan(1, text, tolvin::KeyboardLayout::English, 0, true, {});
        const auto end = std::chrono::steady_clock::now();
        std::lock_guard<std::mutex> lock(mutex);
        micros.push_back(std::chrono::duration<double, std::micro>(end - start).count());
        return true;
    });
    QMetaObject::invokeMethod(
        &context, [&] { hook.start(); }, Qt::BlockingQueuedConnection);

    for (auto _ : state) {
        winsim::setControlText(edit, u"a");
        winsim::holdClipboard(holder, 60'000);
        winsim::pressKey(VK_F12);
        // Let the paste give up on the clipboard (and type the text instead) before the next.
        while (executor->isBusy())
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        winsim::releaseClipboard();
    }

    const bool installed = !winsim::installedHooks(WH_KEYBOARD_LL).empty();
    QMetaObject::invokeMethod(
        &context, [&] { hook.stop(); }, Qt::BlockingQueuedConnection);
    tolvin::app::stopClipboardWorkerThread();
    context.moveToThread(QThread::currentThread());
    input.quit();
    input.wait();
    state.counters["hook_installed"] = installed ? 1 : 0;
    std::lock_guard<std::mutex> lock(mutex);
    tolvin::bench::reportLatencies(state, micros);
}
BENCHMARK(BM_HookCallbackStartingAPasteWhileTheClipboardIsHeld)->Iterations(10)->UseRealTime();

} // namespace
