#pragma once

#include "platform/sip_agent/sip_agent_keep_alive.h"
#include "platform/sip_channel_contract.h"

#include <QString>

#include <memory>
#include <vector>

#include <linphone++/linphone.hh>

class SipAgentEvents;
class SipAgentStack;
class SipFailureReasons;

// The accounts of the agent and their registration states: the active account ("register",
// no id) and the org accounts ("registerAccount", each under its id). Registration events leave
// from here, each state once: a refresh of a standing registration is not shown.
class SipAgentAccounts {
public:
    struct Entry {
        QString id; // empty: the active account
        std::shared_ptr<linphone::Account> account;
        std::shared_ptr<linphone::AuthInfo> auth;
        TransportType transport = TransportType::udp;
        bool allowBadCert = false;
        QString lastState;
        QString keepAliveMethod;
        int keepAliveSeconds = 0;
        // SRTP policy of the calls through this account: "none", "optional", "mandatory".
        QString mediaEncryption = QStringLiteral("none");
        // What the registration was asked with (the command's arguments, the server it goes to
        // and the User-Agent text): the same request again keeps the registration.
        QVariantMap request;
        // A refresh was asked for by the same request again: its answer is announced.
        bool announceRefresh = false;
        bool isActive() const { return id.isEmpty(); }
    };

    SipAgentAccounts(SipAgentStack &stack, SipAgentEvents &events, SipFailureReasons &failures, int expires);
    ~SipAgentAccounts();
    SipAgentAccounts(const SipAgentAccounts &) = delete;
    SipAgentAccounts &operator=(const SipAgentAccounts &) = delete;

    // "register": replaces the active account. The same request for a registration that stands
    // refreshes it (a REGISTER of the same registration, answered as a registration), for one
    // under way it does nothing more: the registration is never torn down or made anew.
    void registerActive(const SipRegistration &r);
    // "registerAccount": replaces the org account of that id (kept alike).
    void registerOrgAccount(const OrgAccountRegistration &r);
    // "unregisterAccount" and "unregister": nothing to do is no error.
    void unregisterOrgAccount(const QString &id);
    void unregisterActive();

    // Called by the stack listener, inside iterate().
    void onRegistrationState(const std::shared_ptr<linphone::Account> &account, linphone::RegistrationState state,
                             const std::string &message);

    // The active account (empty id) or the org account of that id; null when not registered.
    Entry *byId(const QString &id);
    const std::vector<Entry> &entries() const { return m_entries; }
    // The id of the account the SIP address belongs to ("" for the active account or none).
    QString idOfIdentity(const std::shared_ptr<const linphone::Address> &address) const;

    // Whether the stack must verify TLS certificates: unless every TLS account allows a bad
    // certificate, so that one account's allowBadCert never relaxes another.
    bool wantsVerification() const;
    // A registration or unregistration is waiting for the server's answer.
    bool inProgress() const;
    // The policy of the account of that id ("" for the active account); "none" when unknown.
    QString mediaEncryptionOf(const QString &id) const;
    // The stack's policy between calls: incoming offers with SRTP are taken with SRTP when any
    // account asks for it; nothing is refused by the stack itself (the account a call reaches
    // decides, see SipAgentCalls).
    QString idleMediaEncryption() const;

    // Drops every account wrapper (before the stack is released).
    void clear();

private:
    Entry *byAccount(const std::shared_ptr<linphone::Account> &account);
    void add(Entry entry, const QString &username, const QString &password, const QString &domain,
             const QString &displayName, const QString &host, int port);
    void remove(Entry &entry, bool emitEvents);
    // True when the entry was asked with the same request and its registration stands or is
    // under way: it stays, a standing one refreshed.
    bool keeps(Entry &entry, const QVariantMap &request);
    void emitRegistration(Entry &entry, const QString &state, const QString &reason, int code, int status);
    void applyCertificatePolicy();
    // The period a registration asks the stack for: what starts the stack decides the period of
    // its own keep-alive; once it runs, only a TCP or TLS account's period is its.
    int stackKeepAlive(TransportType transport, const QString &method, int interval) const;
    // UDP accounts have the agent's keep-alive, TCP and TLS ones the stack's.
    void startKeepAlive(const Entry &entry, const QString &username, const QString &domain);
    void applyStackKeepAlive();
    void reregister(const QString &id);
    static QString who(const QString &id);

    SipAgentStack &m_stack;
    SipAgentEvents &m_events;
    SipFailureReasons &m_failures;
    int m_expires;
    std::vector<Entry> m_entries;
    SipAgentKeepAlive m_keepAlive;
};
