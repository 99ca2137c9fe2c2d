#pragma once

#include <QString>

#include <qcoro/qcorotask.h>

#include <optional>

// The installation's own identifier: a random version-4 UUID in its 36-character text form,
// made once per installation, kept in the preferences store under "app_install_id" and held in
// memory once read or made.
class AppInstallId {
public:
    AppInstallId() = delete;

    static inline const QString preferenceKey = QStringLiteral("app_install_id");

    // The identifier, made and stored on first use; none when the preferences store fails (then
    // nothing is held and the next call tries again).
    static QCoro::Task<std::optional<QString>> resolve();

    // Test control: forgets the identifier held in memory.
    static void resetForTests();
};
