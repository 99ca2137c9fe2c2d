#pragma once

#include <qcoro/qcorotask.h>

// The kiosk device's identity in the secure credential store.
class KioskIdentity {
public:
    KioskIdentity() = default;
};

// Kiosk-mode state, kept in the secure credential store ("kiosk_active" is "1" while the mode
// is on). It keeps nothing in memory.
class KioskController {
public:
    explicit KioskController(KioskIdentity identity = {});

    // True when the secure-store value "kiosk_active" is "1".
    QCoro::Task<bool> isActive() const;

    const KioskIdentity &identity() const { return m_identity; }

private:
    KioskIdentity m_identity;
};
