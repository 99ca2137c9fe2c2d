#pragma once

#include <QList>
#include <QPair>
#include <QString>

#include <qcoro/qcorotask.h>

#include <exception>
#include <optional>

class AppServices;
class MyApp;
class QWidget;
class SingleInstance;
struct PackageInfo;

// The order in which the process prepares itself before the first screen is shown.
class Startup {
public:
    // Runs the start-up body on the hidden root window with the services main made, then shows it
    // with the shell over them. Errors of its steps that do not catch their own are logged as the
    // guarded zone logs them ("Uncaught zone error"); the later steps still run, the window is
    // shown all the same and its message banner says that start-up partly failed. The OS
    // credential store opens right after the window's first frame, which already shows the first
    // screen.
    static QCoro::Task<> run(MyApp &root, AppServices &services);
    // The banner's text for a failed start-up step.
    static QString failureMessage(const std::exception_ptr &error);

    // Writes the start-up line and yields the version text (version "+" build number), or none
    // when the package information cannot be read.
    static QCoro::Task<std::optional<QString>> logStartup();
    static QString startupLine(const PackageInfo &info);

    // The guarded zone: whatever escapes an asynchronous step that nobody awaits is logged as
    // "Uncaught zone error". Installed first thing in main.
    static void installGuardedZone();

    // The application's name for its settings and files, per brand and variant.
    static QString applicationName();

    // Makes this process the user's one client of this brand and variant, or hands over to the
    // one already running (which shows its window) and yields the code to exit with, before
    // anything is written: a second start logs its line to the console only.
    static std::optional<int> claimSingleInstance(SingleInstance &instance);
    // A later start's request brings the window to the front once start-up has shown it.
    static void followActivationRequests(SingleInstance &instance, QWidget &window);

    // Time of each start-up step since the process entered main (ms), in order: what the
    // start-up benchmark prints so that a slower start points at its step.
    static void markStep(const QString &step);
    static QList<QPair<QString, double>> steps();

    // Loads Qt's Japanese translations into the application (QtTranslations::install); false
    // when the translation files are not installed.
    static bool installQtTranslations();
};
