#pragma once

#include <QObject>
#include <QThread>

#include <functional>

namespace winsim::test {

// A thread running a Qt event loop, on which tests run code (blocking until it is done).
class LoopThread
{
public:
    LoopThread()
    {
        m_thread.start();
        m_context = new QObject;
        m_context->moveToThread(&m_thread);
    }
    ~LoopThread()
    {
        run([this] { delete m_context; });
        m_thread.quit();
        m_thread.wait();
    }
    LoopThread(const LoopThread&) = delete;
    LoopThread& operator=(const LoopThread&) = delete;

    void run(const std::function<void()>& fn)
    {
        QMetaObject::invokeMethod(m_context, fn, Qt::BlockingQueuedConnection);
    }
    QThread* thread() { return &m_thread; }

private:
    QThread m_thread;
    QObject* m_context = nullptr;
};

} // namespace winsim::test
