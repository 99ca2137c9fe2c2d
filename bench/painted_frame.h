#pragma once

// The clock readings of the screen benchmarks and the wait for the frame the user sees: the paint
// that shows what is asked for, flushed to the window.

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEvent>
#include <QWidget>

#include <algorithm>
#include <functional>
#include <vector>

namespace ScreenBench {

inline double ms(const QElapsedTimer &t) { return static_cast<double>(t.nsecsElapsed()) / 1e6; }

inline double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

// Runs events until done() holds at a paint of watched, at most 20 s; the time from timer's start
// to that frame flushed, -1 when there was none. The paint posts a high-priority event, which is
// delivered once the repaint under way (painting every dirty widget of the window, then the flush)
// has returned to the event loop.
inline double untilPainted(QWidget *watched, const QElapsedTimer &timer, const std::function<bool()> &done)
{
    struct Watcher : QObject {
        std::function<bool()> done;
        const QElapsedTimer *timer = nullptr;
        bool painted = false;
        double at = -1;
        bool eventFilter(QObject *, QEvent *event) override
        {
            if (event->type() == QEvent::Paint && !painted && done()) {
                painted = true;
                QCoreApplication::postEvent(this, new QEvent(QEvent::User), Qt::HighEventPriority);
            }
            return false;
        }
        bool event(QEvent *event) override
        {
            if (event->type() != QEvent::User) {
                return QObject::event(event);
            }
            at = ms(*timer);
            return true;
        }
    } watcher;
    watcher.done = done;
    watcher.timer = &timer;
    watched->installEventFilter(&watcher);
    QElapsedTimer limit;
    limit.start();
    while (watcher.at < 0 && limit.elapsed() < 20000) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    watched->removeEventFilter(&watcher);
    return watcher.at;
}

} // namespace ScreenBench
