/*
 * Wraps event delivery so that an exception thrown by a handler is caught in notify and handed to
 * reportError, which logs it. The hooks flag changes just the label in the log, not whether
 * exceptions are caught.
 */
#include "app/fernio_application.h"

#include "base/app_exception.h"
#include "core/log/debug_logger.h"

#include <QWidget>

namespace {
bool g_hooksInstalled = false;
}

FernioApplication::FernioApplication(int &argc, char **argv) : QApplication(argc, argv) {}

void FernioApplication::installErrorHooks() { g_hooksInstalled = true; }

bool FernioApplication::errorHooksInstalled() { return g_hooksInstalled; }

void FernioApplication::resetErrorHooksForTests() { g_hooksInstalled = false; }

void FernioApplication::reportError(QObject *receiver, std::exception_ptr error)
{
    if (!g_hooksInstalled) {
        DebugLogger::instance().log(QStringLiteral("Uncaught zone error"), error);
        return;
    }
    // A null receiver fails the cast as well and is logged as a platform error.
    if (qobject_cast<QWidget *>(receiver)) {
        // Building, laying out or painting a widget.
        DebugLogger::instance().log(QStringLiteral("QtWidgetError: ") + errorText(error), error);
        return;
    }
    DebugLogger::instance().log(QStringLiteral("Uncaught platform error"), error);
}

bool FernioApplication::notify(QObject *receiver, QEvent *event)
{
    try {
        return QApplication::notify(receiver, event);
    } catch (...) {
        // current_exception has to be called while the exception is still being handled.
        reportError(receiver, std::current_exception());
        // Reported as handled: the event loop goes on.
        return false;
    }
}
