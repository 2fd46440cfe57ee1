#pragma once

#include <functional>

class QObject;

// The clipboard worker: one thread ("TolvinClipboardWorker") with a plain object living on it,
// the target of queued calls for the work that reads or writes the clipboard in the focused
// program. Calls queued to it run one at a time, in order. When it is not running the same
// work runs on the calling thread (the application object is the context).
namespace tolvin::app {

// Creates and starts the worker; a second call does nothing.
void startClipboardWorkerThread();

// Runs the calls already queued, destroys the worker object on its thread and ends the thread.
// Call from the thread that started it, never from the worker itself.
void stopClipboardWorkerThread();

// The worker object, or the application object when the worker is not running.
QObject* clipboardWorkerContext();

// Queues `fn` to the worker thread and returns at once, or runs it at once when there is no
// worker. An empty function does nothing; an exception thrown by `fn` is reported on the
// standard error stream and goes no further.
void runOnClipboardWorker(std::function<void()> fn);

} // namespace tolvin::app
