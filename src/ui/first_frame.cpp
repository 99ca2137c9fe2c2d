#include "ui/first_frame.h"

#include <QEvent>
#include <QPointer>
#include <QTimer>
#include <QWidget>

namespace {
class FirstFrameWatcher : public QObject {
public:
    FirstFrameWatcher(QWidget *widget, std::function<void()> then)
        : QObject(widget), m_widget(widget), m_then(std::move(then))
    {
        widget->installEventFilter(this);
        if (widget->isVisible()) {
            // Already on the screen: one more paint says that its frame has been drawn.
            widget->update();
        }
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (watched == m_widget && event->type() == QEvent::Paint && !m_scheduled) {
            m_scheduled = true;
            m_widget->removeEventFilter(this);
            // The queued call runs once the paint under way has been flushed.
            QTimer::singleShot(0, this, [this] {
                const auto then = std::move(m_then);
                deleteLater();
                then();
            });
        }
        return false;
    }

private:
    QPointer<QWidget> m_widget;
    std::function<void()> m_then;
    bool m_scheduled = false;
};
} // namespace

void runAfterFirstFrame(QWidget *widget, std::function<void()> then)
{
    if (!widget || !then) {
        return;
    }
    new FirstFrameWatcher(widget, std::move(then));
}
