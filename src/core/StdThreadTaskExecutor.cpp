/*
 * Runs posted tasks on separate threads and keeps the thread objects in a list until they can be
 * joined. A flag shared with the worker's lambda tells post which threads are done, while the
 * shutdown flag stops new posts and tasks that have not begun.
 */
#include "core/StdThreadTaskExecutor.h"

#include <cstdio>
#include <exception>

namespace tolvin::speech {

namespace {

void runTask(const std::function<void()>& task)
{
    try {
        task();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "[StdThreadTaskExecutor] event=taskFailed error=\"%s\"\n", e.what());
    } catch (...) {
        std::fprintf(stderr,
                     "[StdThreadTaskExecutor] event=taskFailed error=\"unknown exception\"\n");
    }
}

} // namespace

StdThreadTaskExecutor::~StdThreadTaskExecutor()
{
    shutdown();
}

void StdThreadTaskExecutor::post(std::function<void()> task)
{
    if (!task || m_shutdown.load())
        return;
    std::lock_guard lock(m_mutex);
    // Shutdown sets the flag before it takes this mutex, so a post either sees it here or has its
    // worker in the list before shutdown empties it.
    if (m_shutdown.load())
        return;
    joinFinishedLocked();
    auto finished = std::make_shared<std::atomic<bool>>(false);
    std::thread thread([this, task = std::move(task), finished] {
        // A thread that gets going after shutdown began skips its task but still counts as
        // finished.
        if (!m_shutdown.load())
            runTask(task);
        finished->store(true);
    });
    m_threads.push_back(Worker{std::move(thread), std::move(finished)});
}

void StdThreadTaskExecutor::shutdown()
{
    if (m_shutdown.exchange(true))
        return;
    std::vector<Worker> threads;
    {
        std::lock_guard lock(m_mutex);
        // Taking the list out lets the joins run unlocked; a task waiting for this mutex would
        // otherwise block its own join.
        threads.swap(m_threads);
    }
    const auto self = std::this_thread::get_id();
    for (Worker& worker : threads) {
        if (!worker.thread.joinable())
            continue;
        // A thread cannot join itself, and destroying a joinable std::thread would terminate the
        // program.
        if (worker.thread.get_id() == self)
            worker.thread.detach();
        else
            worker.thread.join();
    }
}

bool StdThreadTaskExecutor::isShutdown() const
{
    return m_shutdown.load();
}

std::size_t StdThreadTaskExecutor::heldThreadCount() const
{
    std::lock_guard lock(m_mutex);
    return m_threads.size();
}

void StdThreadTaskExecutor::joinFinishedLocked()
{
    // A finished thread has only its return left to do, so these joins are immediate.
    std::erase_if(m_threads, [](Worker& worker) {
        // A task that posts from its own thread is not finished yet, so it is not joined by itself
        // here.
        if (!worker.finished->load())
            return false;
        worker.thread.join();
        return true;
    });
}

} // namespace tolvin::speech
