#pragma once

#include "sip/sip_account.h"

#include <QList>
#include <QMap>
#include <QString>

#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>

// The SIP domain the hub registers an account under upstream: its sipDomain, else its server
// host.
QString upstreamSipDomain(const SipAccount &account);

// Per account: whether the hub's upstream registration uses digest authentication, and with
// which realm. Readers fall back to false / "" on any failure; save ignores failures.
class UpstreamAuthPrefs {
public:
    UpstreamAuthPrefs() = delete;

    // authUsername + "@" + upstreamSipDomain.
    static QString accountKey(const SipAccount &account);
    static bool useDigest(const QString &key);
    static QString realm(const QString &key);
    static bool activeDigest(const QString &key);
    static void save(const QString &key, bool useDigest, const QString &realm);
};

// On this desktop no push ever arrives: it keeps the hub's upstream registrations up to date.
// The client's part of the hub's push and upstream-registration service. This platform holds no
// push token: it never registers one and never enables push, but keeps the hub's upstream
// registrations of the user's own accounts up to date, reads the hub's push state and the
// upstream states, and stores the organisation extension's connection details. Nothing here
// throws to its callers. All static.
class VoipPushService {
public:
    VoipPushService() = delete;

    struct EnableResult {
        std::optional<QString> message;
        bool ok = false;
    };
    struct UpstreamFailure {
        QString label;
        QString message;
        bool operator==(const UpstreamFailure &) const = default;
    };
    using AccountsProvider = std::function<QCoro::Task<QList<SipAccount>>()>;
    using ActiveProvider = std::function<QCoro::Task<std::optional<SipAccount>>()>;

    static constexpr int debounceMs = 10000;
    static constexpr int requestTimeoutMs = 15000;

    // Installs the account providers of the account store and runs the debounced upstream
    // registration.
    static QCoro::Task<> init();
    static QCoro::Task<> onAppResumed();
    static std::optional<QString> getToken();
    static QCoro::Task<EnableResult> enable(SipAccount account);
    static bool isEnabled();
    static QCoro::Task<std::optional<bool>> fetchStatusFromHub();
    static QCoro::Task<QMap<QString, QString>> fetchUpstreamStates();
    static QString upstreamStateKey(const QString &username, const QString &domain);
    // The upstream registration of the stored accounts, at most once every 10 seconds.
    static QCoro::Task<int> ensureUpstreamGatewaysFromStore();
    // The upstream registration of the given accounts: those that are not PBX extensions and
    // that the user did not keep out of the synchronisation. Yields the number registered.
    static QCoro::Task<int> ensureUpstreamGateways(QList<SipAccount> accounts);
    static QCoro::Task<> releaseUpstreamGateway(SipAccount account);
    static const QList<UpstreamFailure> &lastUpstreamFailures();

    // Asks the hub to stop the upstream registrations of the signed-in user's accounts
    // (POST /api/push/disable), so that it no longer registers them at their PBX with the
    // credentials it was given. Sign-out sends it before its own notification; best effort,
    // bounded to timeoutMs, never throws.
    static QCoro::Task<> disableAtHub(int timeoutMs);

    // Removes the stored copy of the organisation extension's details ("voip_push_ext"), which
    // holds its password; part of the sign-out purge.
    static QCoro::Task<> clearStoredExtension();

    static inline const QString enabledKey = QStringLiteral("voip_push_enabled");
    static inline const QString tokenKey = QStringLiteral("voip_push_token");
    static inline const QString extensionKey = QStringLiteral("voip_push_ext");

    // Test control.
    static void setProvidersForTests(AccountsProvider accounts, ActiveProvider active);
    static void resetForTests();
};
