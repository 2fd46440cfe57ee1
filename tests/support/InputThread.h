#pragma once

#include <QObject>
#include <QThread>

#include <functional>

namespace tolvin::test {

// A thread with a Qt event loop standing in for one of the program's threads with a message
// loop: by default the input thread, on which the hooks are started and stopped and their
// procedures run; the GUI thread for the focus monitor's WinEvent hooks.
class InputThread
{
public:
    explicit InputThread(const QString& name = QStringLiteral("TolvinInputThread"))
    {
        m_thread.setObjectName(name);
        m_thread.start();
        m_context = new QObject;
        m_context->moveToThread(&m_thread);
    }
    ~InputThread()
    {
        run([this] { delete m_context; });
        m_thread.quit();
        m_thread.wait();
    }
    InputThread(const InputThread&) = delete;
    InputThread& operator=(const InputThread&) = delete;

    // Runs `fn` on the thread and waits for it.
    void run(const std::function<void()>& fn)
    {
        QMetaObject::invokeMethod(m_context, fn, Qt::BlockingQueuedConnection);
    }
    // Queues `fn` on the thread without waiting.
    void post(const std::function<void()>& fn)
    {
        QMetaObject::invokeMethod(m_context, fn, Qt::QueuedConnection);
    }
    QThread* thread() { return &m_thread; }

private:
    QThread m_thread;
    QObject* m_context = nullptr;
};

} // namespace tolvin::test
