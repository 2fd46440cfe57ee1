#pragma once

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEvent>
#include <QWidget>

#include <utility>

namespace tolvin::bench {

// Notes the first paint of a widget or of any widget inside it.
class FirstPaintWatcher : public QObject
{
public:
    QWidget* root = nullptr;
    bool painted = false;
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Paint && root) {
            auto* widget = qobject_cast<QWidget*>(watched);
            if (widget && (widget == root || root->isAncestorOf(widget)))
                painted = true;
        }
        return false;
    }
};

// Runs `make` (which builds and shows a widget and returns it), then processes events until
// that widget is first painted. Returns the widget and the microseconds from the start of
// `make` to the paint.
template <typename Make> std::pair<QWidget*, double> timeToFirstPaint(Make make)
{
    QElapsedTimer timer;
    timer.start();
    FirstPaintWatcher watcher;
    QCoreApplication::instance()->installEventFilter(&watcher);
    QWidget* widget = make();
    watcher.root = widget;
    while (!watcher.painted)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    const double micros = static_cast<double>(timer.nsecsElapsed()) / 1000.0;
    QCoreApplication::instance()->removeEventFilter(&watcher);
    return {widget, micros};
}

} // namespace tolvin::bench
