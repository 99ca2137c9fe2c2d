#pragma once

#include "kiosk/kiosk_identity.h"
#include "kiosk/kiosk_pin_attempts.h"
#include "sip/sip_account.h"

#include <QString>

#include <qcoro/qcorotask.h>

#include <optional>

enum class KioskEnterStatus { success, invalidQr, alreadyRegistered, failed };

// "KioskEnterStatus." and the value name.
QString textForm(KioskEnterStatus status);

// The outcome of a provisioning: the kiosk's account and PIN come only with success (the PIN is
// empty when the hub sent none).
struct KioskEnterResult {
    KioskEnterStatus status = KioskEnterStatus::failed;
    std::optional<SipAccount> account;
    QString pin;

    static const KioskEnterResult &invalidQr();
    static const KioskEnterResult &alreadyRegistered();
    static const KioskEnterResult &failed();
};

// Kiosk-mode state, kept in the secure credential store: "kiosk_active" is "1" while the mode
// is on, "kiosk_pin" the exit PIN (empty: none) and "kiosk_label" the kiosk's label. It keeps
// nothing of that in memory; every operation reads or writes the store. Only the count of wrong
// PINs lives in memory (pinAttempts), for the life of the controller.
class KioskController {
public:
    explicit KioskController(KioskIdentity identity = {});

    static inline const QString activeKey = QStringLiteral("kiosk_active");
    static inline const QString pinKey = QStringLiteral("kiosk_pin");
    static inline const QString labelKey = QStringLiteral("kiosk_label");
    static inline const QString defaultLabel = QStringLiteral("据え置き端末");

    // True when the secure-store value "kiosk_active" is "1".
    QCoro::Task<bool> isActive() const;
    // Switches the mode on. The PIN and the label are written first and the switch last, each
    // write finished before the next and each to the OS store itself (never kept for this run
    // only): a device is never in kiosk mode without the PIN it was given. When a write fails
    // the switch is removed again (best effort) and the error passed on.
    QCoro::Task<> activate(QString label, QString pin);
    // "kiosk_pin" is present and not empty.
    QCoro::Task<bool> hasPin() const;
    // True without a stored PIN; otherwise whether the input, surrounding white space removed,
    // equals the stored PIN. The comparison takes the same time wherever the texts differ.
    QCoro::Task<bool> verifyPin(QString input) const;
    // Deletes "kiosk_active", "kiosk_pin" and "kiosk_label" in that order. The device identity
    // and the stored SIP accounts stay. The switch must leave the OS store itself: when it
    // cannot, the error is passed on and the mode stays on, PIN and all.
    QCoro::Task<> exit();

    // The provisioning token in a scanned text: the path segment after "/provisioning/", or the
    // whole text when it is a bare token of at least 16 letters, digits, "_" or "-".
    static std::optional<QString> parseToken(const QString &text);
    // Reads the token, asks the hub for the kiosk's credentials and builds its account. Stores
    // nothing and switches nothing on. Store and network errors and a 200 that is not JSON are
    // passed on. Log lines name the status only, never the token, the answer or the password.
    QCoro::Task<KioskEnterResult> fetchFromScannedValue(QString hubBaseUrl, QString scannedText);

    KioskPinAttempts &pinAttempts() { return m_pinAttempts; }

    // A sentence for the staff that the kiosk screen shows once, at the next start: left by a
    // provisioning that could not be undone and may have left the mode on, so that a device that
    // comes up locked says why. It is kept in the preferences, apart from the credential store
    // that may be what failed, and goes with the state it describes: a mode switched on (activate)
    // or off (exit) since takes it away. Neither call throws; a store that refuses is logged.
    static inline const QString startNoticeKey = QStringLiteral("kiosk_start_notice");
    static void leaveStartNotice(const QString &text);
    static std::optional<QString> takeStartNotice();

    // Whether two texts are equal, in a time that depends on their lengths only.
    static bool constantTimeEquals(const QString &a, const QString &b);

private:
    static void forgetStartNotice();

    KioskIdentity m_identity;
    KioskPinAttempts m_pinAttempts;
};
