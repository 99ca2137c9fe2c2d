#include "platform/app_window.h"

#include "base/app_exception.h"

#include <QDebug>
#include <QEvent>
#include <QGuiApplication>
#include <QPointer>
#include <QScreen>
#include <QWidget>
#include <QWindow>

namespace {
QPointer<QWidget> &mainWindow()
{
    static QPointer<QWidget> w;
    return w;
}

std::optional<QRect> &availableForTests()
{
    static std::optional<QRect> available;
    return available;
}

// The window's frame as the window manager drew it; none before it is shown.
QMargins frameOf(const QWidget *w)
{
    const QWindow *handle = w->windowHandle();
    return handle && w->isVisible() ? handle->frameMargins() : QMargins();
}

// Where the frame's top left goes for the window to be centred on the free area; a window
// larger than it (its smallest size) starts at the free area's top left.
QPoint centredFramePosition(const QWidget *w, const QRect &available)
{
    const QMargins frame = frameOf(w);
    const QSize outer = w->size().grownBy(frame);
    const QPoint centred = available.center() - QPoint(outer.width() / 2, outer.height() / 2);
    return {qMax(centred.x(), available.left()), qMax(centred.y(), available.top())};
}

// The window's first size bounded again when it is first exposed, its frame then known; a
// window whose frame sticks out of the free area is moved onto it.
class FirstShowing : public QObject {
public:
    explicit FirstShowing(QWidget *window) : QObject(window), m_window(window) { window->installEventFilter(this); }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        QWindow *handle = m_window->windowHandle();
        if (watched == m_window && event->type() == QEvent::Show && handle) {
            handle->installEventFilter(this);
        } else if (handle && watched == handle && event->type() == QEvent::Expose && handle->isExposed()) {
            m_window->removeEventFilter(this);
            handle->removeEventFilter(this);
            fit();
            deleteLater();
        }
        return false;
    }

private:
    void fit()
    {
        const QRect available = AppWindow::availableGeometry(m_window);
        if (available.isEmpty() || available.contains(m_window->frameGeometry())) {
            return;
        }
        const QMargins frame = frameOf(m_window);
        m_window->resize(AppWindow::fittedSize(m_window->size(), available, frame));
        const QSize outer = m_window->size().grownBy(frame);
        const QPoint at = m_window->pos();
        m_window->move(qMax(available.left(), qMin(at.x(), available.right() + 1 - outer.width())),
                       qMax(available.top(), qMin(at.y(), available.bottom() + 1 - outer.height())));
    }

    QWidget *m_window;
};

template <typename Fn>
void guarded(const char *name, Fn &&fn)
{
    try {
        QWidget *w = mainWindow();
        if (!w) {
            throw AppException(QStringLiteral("no main window"));
        }
        fn(w);
    } catch (const std::exception &e) {
        qWarning().noquote() << QStringLiteral("AppWindow.%1 failed: %2").arg(QLatin1String(name), errorText(e));
    } catch (...) {
        qWarning().noquote() << QStringLiteral("AppWindow.%1 failed: unknown error").arg(QLatin1String(name));
    }
}
} // namespace

void AppWindow::attach(QWidget *window) { mainWindow() = window; }

QWidget *AppWindow::window() { return mainWindow(); }

QCoro::Task<> AppWindow::setTitle(const QString &text)
{
    guarded("setTitle", [&](QWidget *w) { w->setWindowTitle(text); });
    co_return;
}

QCoro::Task<> AppWindow::setWindowSize(QSize size)
{
    guarded("setWindowSize", [&](QWidget *w) {
        const QRect available = availableGeometry(w);
        if (available.isEmpty()) {
            w->resize(size);
            return;
        }
        w->resize(fittedSize(size, available, frameOf(w)));
        w->move(centredFramePosition(w, available));
    });
    co_return;
}

void AppWindow::setFirstSize(QWidget *window, QSize size)
{
    const QRect available = availableGeometry(window);
    window->resize(available.isEmpty() ? size : fittedSize(size, available, frameOf(window)));
    new FirstShowing(window);
}

QSize AppWindow::fittedSize(QSize wanted, const QRect &available, const QMargins &frame)
{
    const QSize room = available.size().shrunkBy(frame);
    return wanted.boundedTo(room.expandedTo(QSize(1, 1)));
}

QRect AppWindow::availableGeometry(const QWidget *window)
{
    if (availableForTests()) {
        return *availableForTests();
    }
    QScreen *screen = window && window->screen() ? window->screen() : QGuiApplication::primaryScreen();
    return screen ? screen->availableGeometry() : QRect();
}

void AppWindow::setAvailableGeometryForTests(std::optional<QRect> available) { availableForTests() = available; }

QCoro::Task<> AppWindow::setAlwaysOnTop(bool enabled)
{
    guarded("setAlwaysOnTop", [&](QWidget *w) {
        const bool wasVisible = w->isVisible();
        w->setWindowFlag(Qt::WindowStaysOnTopHint, enabled);
        // Changing a window flag hides a shown window on X11; show it again.
        if (wasVisible) {
            w->show();
        }
    });
    co_return;
}

QCoro::Task<> AppWindow::bringToFront()
{
    guarded("bringToFront", [&](QWidget *w) {
        // Back as it was before it was minimised: maximised or full screen stays so.
        if (w->isMinimized()) {
            w->setWindowState(w->windowState() & ~Qt::WindowMinimized);
        }
        w->show();
        w->raise();
        w->activateWindow();
    });
    co_return;
}
