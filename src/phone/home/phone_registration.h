#pragma once

#include "sip/sip_account.h"
#include "sip/utils/connection_diagnosis.h"
#include "sip/utils/sip_states.h"

#include <QList>
#include <QMap>
#include <QObject>
#include <QString>

#include <qcoro/qcorotask.h>

#include <memory>
#include <optional>

class CallSession;
class CallerSelectors;
class OneShotEvent;
class PhoneEngine;
class RegistrationStateEvent;
class SipHomeViewLink;

// The registrations of the phone: the active account of the store (the automatic connection, a
// switch or an edit handed over by the account list, and every change of the store followed),
// the organisation extension beside it, what the status row shows of them, and the release of
// the synchronised accounts' registrations before a sign-out purges them.
class PhoneRegistration : public QObject {
    Q_OBJECT
public:
    static constexpr int accountSwitchWaitMs = 15000;
    // How long a call waits, after the user's call started the stopped SIP agent again, for the
    // agent to report the active account's registration.
    static constexpr int agentRestartWaitMs = 15000;

    // selectors: told the active account's caller-id prefix group; call: while a call is set up,
    // rings or runs, a change of the active account waits for its end.
    PhoneRegistration(PhoneEngine &engine, CallerSelectors &selectors, const CallSession &call,
                      const SipHomeViewLink &view, QObject *parent = nullptr);

    // The user is signed in to the hub.
    static bool isSignedIn();

    // Reads the application's version (the User-Agent carries it), then connects automatically.
    QCoro::Task<> start();
    QCoro::Task<> autoConnect();
    QCoro::Task<> onActiveAccountChanged(std::optional<SipAccount> account);
    QCoro::Task<> onNetworkRegained();
    // The user's 「再接続」: starts a stopped SIP agent again and registers the active account
    // again, also when it is registered already and on the WebSocket call path.
    QCoro::Task<> reconnectByHand();
    // The SIP agent stopped for good (or was started again): only a user's action restarts it.
    void onAgentStoppedChanged(bool stopped);
    // For a call the user places: when the agent has stopped, starts it again and waits (at
    // most agentRestartWaitMs) for the active account's registration outcome. Otherwise returns
    // at once.
    QCoro::Task<> restartStoppedAgentForCall();
    // What the account label, the upstream chip and the prefix group are read from.
    QCoro::Task<> loadActiveAccountLabel();
    QCoro::Task<> handleAccountsChanged();
    QCoro::Task<> followStore();
    QCoro::Task<> refreshUpstreamStates();
    QCoro::Task<> releaseSyncedRegistrations();
    void onRegistrationEvent(const RegistrationStateEvent &event);

    RegistrationState regState() const { return m_regState; }
    const QString &regFailureText() const { return m_regFailureText; }
    const QString &activeAccountLabel() const { return m_activeAccountLabel; }
    bool hasActiveAccount() const { return m_hasActiveAccount; }
    const std::optional<SipAccount> &currentAccount() const { return m_currentAccount; }
    bool skippedNoAccounts() const { return m_skippedNoAccounts; }
    bool isConnecting() const { return m_isConnecting; }
    // The SIP agent has stopped for good and waits for the user's action.
    bool agentStopped() const;
    const QString &appVersion() const { return m_appVersion; }
    QString userAgent() const;
    const QMap<QString, QString> &upstreamStates() const { return m_upstreamStates; }
    const QString &upstreamUsername() const { return m_upstreamUsername; }
    const QString &upstreamDomain() const { return m_upstreamDomain; }
    RegistrationDiagnosis connectionDiagnosis() const;

signals:
    void changed();

private:
    void rebuild() { emit changed(); }
    bool usesWebSocket() const;
    // The account is the one last handed to registration, with these settings.
    bool isRegisteredAs(const SipAccount &account) const;
    QCoro::Task<> connectOnce(bool followingStore);
    void endConnectionAttempt();
    QCoro::Task<> registerAccount(SipAccount account);
    QCoro::Task<> ensureOrgRegistered(QList<SipAccount> accounts, std::optional<SipAccount> active);
    QCoro::Task<> reregisterActive(SipAccount account);

    PhoneEngine &m_engine;
    CallerSelectors &m_selectors;
    const CallSession &m_call;
    const SipHomeViewLink &m_view;

    QString m_appVersion;
    RegistrationState m_regState = RegistrationState::none;
    QString m_regFailureText;
    QString m_regFailureReason;
    int m_regFailureCode = 0;
    int m_regFailureStatus = 0;
    std::optional<SipAccount> m_currentAccount;
    QMap<QString, QString> m_upstreamStates;
    // A connection attempt runs: the automatic connection, or what a change of the store asked
    // for. One at a time.
    bool m_isConnecting = false;
    // The store changed (or the purge of the synchronised accounts is about to change it) while
    // an attempt ran: what the attempt read is stale. It registers nothing more, and the store is
    // followed again when it ends.
    bool m_storeChangedWhileConnecting = false;
    // The active account as a change of the store registered it, until an account switch or
    // another account's registration follows: a switch to the same settings then only follows it.
    std::optional<SipAccount> m_storeRegistration;
    bool m_skippedNoAccounts = false;
    std::shared_ptr<OneShotEvent> m_registrationWaiter;
    // A user's call that started the stopped agent again waits for the active account's outcome.
    std::shared_ptr<OneShotEvent> m_restartWaiter;
    // The user asked to reconnect while an attempt ran: it connects again when that one ends.
    bool m_reconnectAfterAttempt = false;
    // A change of the store was not followed while the agent was stopped: it is once the agent
    // runs again.
    bool m_storeChangedWhileStopped = false;
    QString m_activeAccountLabel;
    bool m_hasActiveAccount = false;
    QString m_upstreamUsername;
    QString m_upstreamDomain;
};
