#pragma once

#include <QApplication>

// The Qt application with the global error hooks: an exception that escapes an event handler is
// written to the debug log and never ends the process.
class FernioApplication : public QApplication {
    Q_OBJECT
public:
    FernioApplication(int &argc, char **argv);

    bool notify(QObject *receiver, QEvent *event) override;

    // From start-up's step of installing the hooks on, errors are reported by their origin
    // (the toolkit's widgets or the platform); before it they belong to the guarded start-up.
    static void installErrorHooks();
    static bool errorHooksInstalled();
    static void resetErrorHooksForTests();

    // How one caught error is written to the debug log.
    static void reportError(QObject *receiver, std::exception_ptr error);
};
