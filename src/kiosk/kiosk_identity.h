#pragma once

#include <QString>

#include <qcoro/qcorotask.h>

// The kiosk device's identity in the secure credential store: one random version-4 UUID made on
// first use and kept for the life of the installation (leaving kiosk mode keeps it), so the hub
// can bind a provisioning to this device.
class KioskIdentity {
public:
    KioskIdentity() = default;

    static inline const QString deviceUidKey = QStringLiteral("kiosk_device_uid");

    QCoro::Task<QString> deviceUid() const;
};
