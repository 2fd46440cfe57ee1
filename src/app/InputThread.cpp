#include "app/InputThread.h"

#include "platform/IKeyboardHook.h"
#include "platform/IMouseHook.h"

#include <QMetaObject>
#include <QObject>
#include <QThread>

namespace tolvin::app {

InputThreadRecord::InputThreadRecord() = default;

InputThreadRecord::~InputThreadRecord()
{
    if (thread && !stopped && thread->isRunning()) {
        thread->quit();
        thread->wait();
    }
    context.reset();
    thread.reset();
}

void startInputThread(InputThreadRecord& record)
{
    if (record.thread)
        return;
    record.thread = std::make_unique<QThread>();
    record.thread->setObjectName(QStringLiteral("TolvinInputThread"));
    record.context = std::make_unique<QObject>();
    record.context->moveToThread(record.thread.get());
    record.thread->start(QThread::HighestPriority);
}

bool runOnInputThread(InputThreadRecord& record, const std::function<void()>& fn)
{
    if (!record.thread || !record.context || record.stopped || !record.thread->isRunning() ||
        QThread::currentThread() == record.thread.get())
        return false;
    return QMetaObject::invokeMethod(record.context.get(), fn, Qt::BlockingQueuedConnection);
}

bool startKeyboardHook(InputThreadRecord& record, IKeyboardHook& hook)
{
    bool started = false;
    runOnInputThread(record, [&] { started = hook.start(); });
    return started;
}

void stopInputThread(InputThreadRecord& record, IKeyboardHook* keyboardHook, IMouseHook* mouseHook)
{
    if (!record.thread || record.stopped)
        return;
    runOnInputThread(record, [&] {
        if (mouseHook)
            mouseHook->stop();
        if (keyboardHook)
            keyboardHook->stop();
    });
    record.thread->quit();
    record.thread->wait();
    record.stopped = true;
}

} // namespace tolvin::app
