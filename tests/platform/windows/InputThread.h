#pragma once

#include <QObject>
#include <QThread>

#include <functional>

namespace tolvin::test {

// A thread with a Qt event loop standing in for the program's input thread: the hooks are
// started and stopped on it, and their procedures run there.
class InputThread
{
public:
    InputThread()
    {
        m_thread.setObjectName(QStringLiteral("TolvinInputThread"));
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
