#pragma once

#include "base/observable.h"
#include "update/app_version_status.h"

#include <QList>
#include <QString>

#include <qcoro/qcorotask.h>

#include <optional>

// Asks the hub whether this version of the application may still be used, and publishes the
// verdict. Every failure gives the unknown status, which blocks nothing.
class AppVersionService {
public:
    AppVersionService() = delete;

    static inline const QString path = QStringLiteral("/api/app/version-status");

    // The result of the check that ended last; the unknown status until then.
    static Observable<AppVersionStatus> &notifier();

    // Runs one check. Never throws; publishes the status it yields on notifier(). A call while a
    // check runs shares that one and its result instead of starting another.
    static QCoro::Task<AppVersionStatus> check();

    // Test control: back to the unknown status.
    static void resetForTests();
};

// The integers of a version text ("2.3.1+45" -> 2, 3, 1); none when it is empty or an element is
// not an integer.
std::optional<QList<qint64>> parseVersion(const std::optional<QString> &text);
// -1, 0 or 1; 0 when either text does not parse. Missing elements count as 0.
int compareVersions(const std::optional<QString> &a, const std::optional<QString> &b);
AppUpdateLevel resolveUpdateLevel(const std::optional<QString> &current, const std::optional<QString> &latest,
                                  const std::optional<QString> &minimum);
