/*
 * Polls the clipboard through chained single-shot timers until the paste is settled or the time is
 * up, then reports the last state. Each round hands the clipboard and the callback on to the next,
 * so the chain keeps them alive.
 */
#include "core/PasteRead.h"

#include <QTimer>

#include <chrono>

namespace tolvin {

namespace {

constexpr int pollMs = 10;

void poll(std::shared_ptr<IClipboard> clipboard, QObject* context, int pauseMs,
          std::chrono::steady_clock::time_point start,
          std::function<void(IClipboard::PasteRead)> then)
{
    // The first check runs at once, so the callback may fire before afterPasteRead() returns.
    const IClipboard::PasteRead read = clipboard->pasteRead();
    const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(
                             std::chrono::steady_clock::now() - start)
                             .count();
    // Zero means finished. Waiting has no time limit here; Unknown sleeps for the rest in one go,
    // for example 170 ms when 30 of 200 have passed.
    int next = 0;
    if (read == IClipboard::PasteRead::Waiting)
        next = pollMs;
    else if (read == IClipboard::PasteRead::Unknown && elapsed < pauseMs)
        next = static_cast<int>(pauseMs - elapsed);
    if (next == 0) {
        then(read);
        return;
    }
    auto again = [clipboard = std::move(clipboard), context, pauseMs, start,
                  then = std::move(then)]() mutable {
        poll(std::move(clipboard), context, pauseMs, start, std::move(then));
    };
    // If the context is destroyed first, Qt drops the timer and the callback is not called.
    if (context)
        QTimer::singleShot(next, context, std::move(again));
    else
        QTimer::singleShot(next, std::move(again));
}

} // namespace

void afterPasteRead(std::shared_ptr<IClipboard> clipboard, QObject* context, int pauseMs,
                    std::function<void(IClipboard::PasteRead)> then)
{
    poll(std::move(clipboard), context, pauseMs, std::chrono::steady_clock::now(), std::move(then));
}

} // namespace tolvin
