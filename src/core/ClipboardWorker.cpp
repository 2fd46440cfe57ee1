/*
 * Runs clipboard work in order on one thread, by queueing calls to an object that lives there.
 * Start publishes that object, posting reads it, and stop withdraws it before ending the thread;
 * from then on work runs on the caller's thread.
 */
#include "core/ClipboardWorker.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QObject>
#include <QThread>

#include <atomic>
#include <cstdio>
#include <exception>
#include <mutex>

namespace tolvin::app {

namespace {

// Not atomic, so start and stop must share a thread; g_worker is atomic because other threads read
// it.
QThread* g_thread = nullptr;
std::atomic<QObject*> g_worker{nullptr};
// Serialises posting against stop, so that nothing is queued to a worker being destroyed.
std::mutex g_postMutex;

// Runs one queued function; an exception ends that function only.
void runGuarded(const std::function<void()>& fn)
{
    try {
        fn();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "[ClipboardWorker] event=taskFailed error=\"%s\"\n", e.what());
    } catch (...) {
        std::fprintf(stderr, "[ClipboardWorker] event=taskFailed error=\"unknown exception\"\n");
    }
}

} // namespace

void startClipboardWorkerThread()
{
    if (g_thread)
        return;
    auto* thread = new QThread;
    thread->setObjectName(QStringLiteral("TolvinClipboardWorker"));
    auto* worker = new QObject;
    worker->setObjectName(QStringLiteral("tv_clipboardWorker"));
    worker->moveToThread(thread);
    g_thread = thread;
    g_worker.store(worker);
    thread->start(QThread::InheritPriority);
}

void stopClipboardWorkerThread()
{
    if (!g_thread)
        return;
    QObject* worker = nullptr;
    {
        std::lock_guard lock(g_postMutex);
        // After this exchange a post finds no worker, so the deletion queued below comes behind
        // every earlier post.
        worker = g_worker.exchange(nullptr);
    }
    if (worker) {
        // Queued after everything posted so far, so those calls run first.
        QMetaObject::invokeMethod(
            worker, [worker] { delete worker; }, Qt::BlockingQueuedConnection);
    }
    g_thread->quit();
    g_thread->wait();
    delete g_thread;
    g_thread = nullptr;
}

QObject* clipboardWorkerContext()
{
    if (QObject* worker = g_worker.load())
        return worker;
    return QCoreApplication::instance();
}

void runOnClipboardWorker(std::function<void()> fn)
{
    if (!fn)
        return;
    {
        std::lock_guard lock(g_postMutex);
        if (QObject* worker = g_worker.load()) {
            QMetaObject::invokeMethod(
                worker, [fn = std::move(fn)] { runGuarded(fn); }, Qt::QueuedConnection);
            return;
        }
    }
    // The mutex is released by now, so fn may post more work itself.
    runGuarded(fn);
}

} // namespace tolvin::app
