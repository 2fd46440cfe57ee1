// One physical key event through winsim's input stream and low-level hook delivery to the key
// callback on the input thread, and its verdict back to the sender. Reports the median and the
// 99th percentile of the round trip; later measurements of the whole routing build on it.
#include "platform/windows/WinKeyboardHook.h"

#include <winsim/desktop.h>

#include <QObject>
#include <QThread>

#include "BenchSupport.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <thread>
#include <vector>

namespace {


template <typename Send> void measure(benchmark::State& state, Send send)
{
    std::vector<double> micros;
    micros.reserve(100000);
    bool down = true;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(send(down));
        const auto end = std::chrono::steady_clock::now();
        micros.push_back(std::chrono::duration<double, std::micro>(end - start).count());
        down = !down;
    }
    tolvin::bench::reportLatencies(state, micros);
}

// The real keyboard hook on a Qt input thread, with a callback that looks at the event.
void BM_KeyEventToQtHookCallback(benchmark::State& state)
{
    winsim::resetDesktop();
    QThread input;
    input.start();
    QObject context;
    context.moveToThread(&input);
    tolvin::WinKeyboardHook hook;
    hook.setCallback([](const tolvin::KeyEvent& event) { return event.virtualKey == VK_F12; });
    QMetaObject::invokeMethod(
        &context, [&] { hook.start(); }, Qt::BlockingQueuedConnection);

    measure(state, [](bool down) { return down ? winsim::keyDown('A') : winsim::keyUp('A'); });

    QMetaObject::invokeMethod(
        &context, [&] { hook.stop(); }, Qt::BlockingQueuedConnection);
    context.moveToThread(QThread::currentThread());
    input.quit();
    input.wait();
}
BENCHMARK(BM_KeyEventToQtHookCallback)->UseRealTime();

LRESULT CALLBACK passingHook(int code, WPARAM wParam, LPARAM lParam)
{
    return CallNextHookEx(nullptr, code, wParam, lParam);
}

// A bare hook procedure on a thread running a Win32 message loop.
void BM_KeyEventToMessageLoopHook(benchmark::State& state)
{
    winsim::resetDesktop();
    std::atomic<DWORD> threadId{0};
    std::thread loop([&] {
        HHOOK hook = SetWindowsHookExW(WH_KEYBOARD_LL, passingHook, nullptr, 0);
        threadId = GetCurrentThreadId();
        MSG msg;
        while (GetMessageW(&msg, nullptr, 0, 0) > 0)
            DispatchMessageW(&msg);
        UnhookWindowsHookEx(hook);
    });
    while (threadId == 0)
        std::this_thread::yield();

    measure(state, [](bool down) { return down ? winsim::keyDown('A') : winsim::keyUp('A'); });

    PostThreadMessageW(threadId, WM_QUIT, 0, 0);
    loop.join();
}
BENCHMARK(BM_KeyEventToMessageLoopHook)->UseRealTime();

} // namespace

