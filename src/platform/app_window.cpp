#include "platform/app_window.h"

#include "base/app_exception.h"

#include <QDebug>
#include <QGuiApplication>
#include <QPointer>
#include <QScreen>
#include <QWidget>

namespace {
QPointer<QWidget> &mainWindow()
{
    static QPointer<QWidget> w;
    return w;
}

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
        w->resize(size);
        QScreen *screen = w->screen() ? w->screen() : QGuiApplication::primaryScreen();
        if (screen) {
            const QRect available = screen->availableGeometry();
            const QSize frame = w->frameGeometry().size().expandedTo(size);
            w->move(available.center() - QPoint(frame.width() / 2, frame.height() / 2));
        }
    });
    co_return;
}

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
