#pragma once

#include <QString>

#include <qcoro/qcorotask.h>

#include <optional>

class MyApp;
struct PackageInfo;

// The order in which the process prepares itself before the first screen is shown.
class Startup {
public:
    // Runs the start-up body on the hidden root window, then shows it. Errors of its steps that
    // do not catch their own reach the guarded zone ("Uncaught zone error").
    static QCoro::Task<> run(MyApp &root);

    // Writes the start-up line and yields the version text (version "+" build number), or none
    // when the package information cannot be read.
    static QCoro::Task<std::optional<QString>> logStartup();
    static QString startupLine(const PackageInfo &info);

    // The guarded zone: whatever escapes an asynchronous step that nobody awaits is logged as
    // "Uncaught zone error". Installed first thing in main.
    static void installGuardedZone();

    // The application's name for its settings and files, per brand and variant.
    static QString applicationName();
};
