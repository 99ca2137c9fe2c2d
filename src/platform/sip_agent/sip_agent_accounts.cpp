/*
 * Keeps a list of SIP accounts, the active one under the empty id and organisation accounts under
 * their own, in step with the accounts in the stack's core. A registration starts the stack if
 * need be, then keeps() decides whether an identical one already stands; if not, remove() drops
 * the old entry and add() builds the new one. The stack's answers return through
 * onRegistrationState(), which turns them into events and records lastState, the value that later
 * decisions rest on. Certificate verification and the stack's own keep-alive apply to the whole
 * stack, so add() and remove() work them out again from the full list.
 */
#include "platform/sip_agent/sip_agent_accounts.h"

#include "platform/sip_agent/sip_agent_events.h"
#include "platform/sip_agent/sip_agent_failures.h"
#include "platform/sip_agent/sip_agent_stack.h"

#include <algorithm>
#include <utility>

namespace {

std::string utf8(const QString &text) { return text.toStdString(); }

// Never returns: add() uses the pointers it has just checked without an else branch, and relies on
// the throw to keep a null one from being dereferenced.
[[noreturn]] void refuse(const QString &message)
{
    throw NativeChannelError(QStringLiteral("INVALID_ARGUMENTS"), message);
}

// A bare IPv6 address needs brackets in a SIP URI, or its colons would run into the one before the
// port: "::1" becomes "[::1]", while a host name or an already bracketed address passes unchanged.
QString hostForUri(const QString &host)
{
    if (host.contains(QLatin1Char(':')) && !host.startsWith(QLatin1Char('['))) {
        return QLatin1Char('[') + host + QLatin1Char(']');
    }
    return host;
}

// UDP leaves the switch and shares the final return, which also catches a value outside the
// enumeration. With no default label, the compiler can warn when a new transport is not handled.
linphone::TransportType toLinphone(TransportType t)
{
    switch (t) {
    case TransportType::tcp:
        return linphone::TransportType::Tcp;
    case TransportType::tls:
        return linphone::TransportType::Tls;
    case TransportType::udp:
        break;
    }
    return linphone::TransportType::Udp;
}

int keepAliveOf(const QString &method, int interval) { return method == QLatin1String("none") ? 0 : interval; }

} // namespace

// The keep-alive helper is given a callback rather than the account list: when it wants a
// registration sent again, it passes the account's id, and reregister() looks the entry up at that
// moment, so an account removed meanwhile is simply not found.
SipAgentAccounts::SipAgentAccounts(SipAgentStack &stack, SipAgentEvents &events, SipFailureReasons &failures,
                                   int expires)
    : m_stack(stack), m_events(events), m_failures(failures), m_expires(expires),
      m_keepAlive(stack, events, [this](const QString &id) { reregister(id); })
{
    m_stack.setReceiveTap(m_keepAlive.tap());
}

// The stack is held by reference and can outlive this object. The tap is taken out here because
// the destructor's body runs before m_keepAlive, which supplied it, is destroyed.
SipAgentAccounts::~SipAgentAccounts() { m_stack.setReceiveTap({}); }

QString SipAgentAccounts::who(const QString &id)
{
    return id.isEmpty() ? QStringLiteral("アクティブアカウント") : QStringLiteral("組織アカウント ") + id;
}

// Gives nullptr for a null account or one not in the list. The pointer leads into m_entries, so it
// must not be used after an entry has been added or erased.
SipAgentAccounts::Entry *SipAgentAccounts::byAccount(const std::shared_ptr<linphone::Account> &account)
{
    for (Entry &e : m_entries) {
        if (e.account && e.account.get() == account.get()) {
            return &e;
        }
    }
    // Wrappers may differ for the same account: compare the underlying object.
    for (Entry &e : m_entries) {
        if (e.account && account && e.account->cPtr() == account->cPtr()) {
            return &e;
        }
    }
    return nullptr;
}

// The active account is found with an empty QString. As with byAccount(), the result is valid only
// until the list changes.
SipAgentAccounts::Entry *SipAgentAccounts::byId(const QString &id)
{
    for (Entry &e : m_entries) {
        if (e.id == id) {
            return &e;
        }
    }
    return nullptr;
}

// Matches on user name and domain alone, so a different display name or port still counts as the
// same identity; the first match in list order wins. An empty result can mean the active account
// as well as no match.
QString SipAgentAccounts::idOfIdentity(const std::shared_ptr<const linphone::Address> &address) const
{
    if (!address) {
        return {};
    }
    for (const Entry &e : m_entries) {
        auto id = e.account ? e.account->getParams()->getIdentityAddress() : nullptr;
        if (id && id->getUsername() == address->getUsername() && id->getDomain() == address->getDomain()) {
            return e.id;
        }
    }
    return {};
}

void SipAgentAccounts::registerActive(const SipRegistration &r)
{
    m_stack.require(SipRegistration::method);
    const SipStackSettings &s = m_stack.settings();
    Entry e;
    e.transport = s.transport;
    e.allowBadCert = s.allowBadCert;
    e.keepAliveMethod = r.keepAliveMethod;
    e.keepAliveSeconds = r.keepAliveInterval;
    e.mediaEncryption = r.mediaEncryption.value_or(QStringLiteral("none"));
    e.request = r.toArguments();
    // The server settings come from the stack, not from the request, so they are added to the map
    // that keeps() compares. If only the port changes, say from 5060 to 5061, the maps differ and
    // the account is registered anew instead of being taken as unchanged.
    e.request.insert(QStringLiteral("serverHost"), s.serverHost);
    e.request.insert(QStringLiteral("serverPort"), s.serverPort);
    e.request.insert(QStringLiteral("transport"), static_cast<int>(s.transport));
    e.request.insert(QStringLiteral("allowBadCert"), s.allowBadCert);
    e.request.insert(QStringLiteral("userAgent"), s.userAgent);
    // Must come before keeps(), remove() and add(), which work on the stack's core or on accounts
    // living in it.
    m_stack.ensureStarted(stackKeepAlive(e.transport, r.keepAliveMethod, r.keepAliveInterval), wantsVerification(),
                          who(e.id));
    if (Entry *old = byId(QString())) {
        if (keeps(*old, e.request)) {
            return;
        }
        // The old entry goes before the new one is added, so that byId() never meets two entries
        // with the same id. It goes without events: the caller hears only about the registration
        // that replaces it.
        remove(*old, false);
    }
    add(e, r.username, r.password, r.domain, r.displayName, s.serverHost, s.serverPort);
}

void SipAgentAccounts::registerOrgAccount(const OrgAccountRegistration &r)
{
    m_stack.require(OrgAccountRegistration::method);
    m_stack.ensureStarted(stackKeepAlive(r.transport, r.keepAliveMethod, r.keepAliveInterval), wantsVerification(),
                          who(r.accountId) + QLatin1Char(' '));
    Entry e;
    e.id = r.accountId;
    e.transport = r.transport;
    e.allowBadCert = r.allowBadCert;
    e.keepAliveMethod = r.keepAliveMethod;
    e.keepAliveSeconds = r.keepAliveInterval;
    e.mediaEncryption = r.mediaEncryption.value_or(QStringLiteral("none"));
    e.request = r.toArguments();
    // An organisation account brings its own server, port and transport, so the user agent is the
    // only value taken from the stack's settings for the comparison in keeps().
    e.request.insert(QStringLiteral("userAgent"), m_stack.settings().userAgent);
    if (Entry *old = byId(r.accountId)) {
        if (keeps(*old, e.request)) {
            return;
        }
        remove(*old, false);
    }
    add(e, r.username, r.password, r.domain, r.displayName, r.serverHost, r.serverPort);
}

void SipAgentAccounts::unregisterOrgAccount(const QString &id)
{
    // The empty id belongs to the active account; without this check, a call with no id would
    // unregister that one.
    if (!m_stack.exists() || id.isEmpty()) {
        return;
    }
    if (Entry *e = byId(id)) {
        remove(*e, true);
    }
}

void SipAgentAccounts::unregisterActive()
{
    if (!m_stack.exists()) {
        return;
    }
    if (Entry *e = byId(QString())) {
        remove(*e, true);
    }
}

// Takes the entry by value and stores a copy in m_entries. State changes reported while the
// account is being added reach the stored copy, not this local one, so only the settings of the
// local entry are used afterwards.
void SipAgentAccounts::add(Entry entry, const QString &username, const QString &password, const QString &domain,
                           const QString &displayName, const QString &host, int port)
{
    m_stack.useTransport(entry.transport);
    const auto &core = m_stack.core();
    auto factory = linphone::Factory::get();
    auto identity = factory->createAddress("sip:" + utf8(hostForUri(domain)));
    if (!identity) {
        refuse(QStringLiteral("invalid domain"));
    }
    identity->setUsername(utf8(username));
    if (!displayName.isEmpty()) {
        identity->setDisplayName(utf8(displayName));
    }
    auto server = factory->createAddress("sip:" + utf8(hostForUri(host)) + ":" + std::to_string(port));
    if (!server) {
        refuse(QStringLiteral("invalid server address"));
    }
    server->setTransport(toLinphone(entry.transport));

    auto params = core->createAccountParams();
    params->setIdentityAddress(identity);
    params->setServerAddress(server);
    // With the server as route, the account's requests go through it even when the identity's
    // domain names another host.
    params->setRoutesAddresses({server});
    params->setExpires(m_expires);
    params->setPushNotificationAllowed(false);
    params->setRemotePushNotificationAllowed(false);
    params->enablePublish(false);
    params->enableRegister(true);

    // An empty realm matches whatever realm the server challenges with.
    entry.auth = factory->createAuthInfo(utf8(username), "", utf8(password), "", "", utf8(domain));
    // The credentials go in before the account, because the registrar may challenge the very first
    // REGISTER. If creating or adding the account fails, they are taken out again before the
    // exception leaves.
    core->addAuthInfo(entry.auth);
    entry.account = core->createAccount(params);
    if (!entry.account) {
        core->removeAuthInfo(entry.auth);
        refuse(QStringLiteral("the account could not be created"));
    }
    // The entry has to be listed before addAccount(): onRegistrationState() ignores accounts it
    // cannot find, and applyCertificatePolicy() has to count this account before it opens a
    // connection.
    m_entries.push_back(entry);
    applyCertificatePolicy();
    if (core->addAccount(entry.account) != linphone::Status(0)) {
        // Looked up again to get the stored copy; its distance from data() is the index to erase.
        if (Entry *added = byId(entry.id)) {
            core->removeAuthInfo(added->auth);
            m_entries.erase(m_entries.begin() + (added - m_entries.data()));
        }
        refuse(QStringLiteral("the account could not be added"));
    }
    // The stack places calls through its default account: always the active one.
    if (entry.isActive()) {
        core->setDefaultAccount(entry.account);
    } else if (Entry *active = byId(QString())) {
        core->setDefaultAccount(active->account);
    }
    startKeepAlive(entry, username, domain);
}

// Gives the interval for a connection transport, or for any transport while the stack is not yet
// started, and 0 otherwise. With "options" and 30, a UDP account yields 30 before the start and 0
// after it; the method "none" yields 0 in both cases.
int SipAgentAccounts::stackKeepAlive(TransportType transport, const QString &method, int interval) const
{
    return !m_stack.isStarted() || transport != TransportType::udp ? keepAliveOf(method, interval) : 0;
}

void SipAgentAccounts::startKeepAlive(const Entry &entry, const QString &username, const QString &domain)
{
    // UDP accounts are handed to m_keepAlive one by one, each with its own method and interval.
    // Other transports depend on the stack's shared switch, set at the end.
    if (entry.transport == TransportType::udp) {
        m_keepAlive.add({entry.id, who(entry.id), username, domain, entry.keepAliveMethod, entry.keepAliveSeconds});
    } else if (entry.keepAliveMethod == QLatin1String("options") || entry.keepAliveMethod == QLatin1String("stun")) {
        // The stack's connections carry only what the stack writes.
        m_events.log(QStringLiteral("キープアライブ: ") + who(entry.id) + QStringLiteral("は ")
                     + (entry.transport == TransportType::tls ? QStringLiteral("TLS") : QStringLiteral("TCP"))
                     + QStringLiteral(" の接続に ") + entry.keepAliveMethod.toUpper()
                     + QStringLiteral(" を送れないため、CRLF を送ります"));
    }
    applyStackKeepAlive();
}

void SipAgentAccounts::applyStackKeepAlive()
{
    // One TCP or TLS account whose method is not "none" is enough to turn the switch on. UDP
    // accounts do not count, and an empty list turns it off.
    const bool connections = std::any_of(m_entries.cbegin(), m_entries.cend(), [](const Entry &e) {
        return e.transport != TransportType::udp && e.keepAliveMethod != QLatin1String("none");
    });
    m_stack.enableKeepAlive(connections);
}

// The registrar's binding points where the agent can no longer be reached: the same
// registration, sent again, makes it point where the agent is now.
void SipAgentAccounts::reregister(const QString &id)
{
    Entry *e = byId(id);
    // Only a settled registration is sent again: while one is in progress a request is already
    // under way, and an entry that is unregistering or unregistered must not be revived.
    // announceRefresh stays untouched, so a success on a standing registration causes no event.
    if (e && e->account && (e->lastState == SipStateText::registered || e->lastState == SipStateText::failed)) {
        e->account->refreshRegister();
    }
}

// True means that the existing entry serves the request and the caller must not replace it. A
// failed entry, or one that has reported no state yet, gives false even for identical settings, so
// that asking again makes a fresh attempt.
bool SipAgentAccounts::keeps(Entry &entry, const QVariantMap &request)
{
    const bool stands = entry.lastState == SipStateText::registered;
    if (entry.request != request || !(stands || entry.lastState == SipStateText::registering)) {
        return false;
    }
    const QString name = who(entry.id);
    if (!stands) {
        m_events.log(name + QStringLiteral(": 同じ設定で登録中のため、登録し直しません"));
        return true;
    }
    // The registrar may have lost the binding (a restart, an expiry the agent did not hear of):
    // the registration is refreshed, the same one (its Call-ID and Contact), and the caller hears
    // the registrar's answer as after a registration.
    m_events.log(name + QStringLiteral(": 同じ設定で登録済みのため、登録を更新します"));
    // Set before the refresh, since onRegistrationState() otherwise swallows an Ok for an account
    // that is already registered.
    entry.announceRefresh = true;
    entry.account->refreshRegister();
    return true;
}

// The entry must be an element of m_entries itself, not a copy, because its index is computed from
// its address. With emitEvents, unregistering is reported before the removal and unregistered
// after it.
void SipAgentAccounts::remove(Entry &entry, bool emitEvents)
{
    const auto &core = m_stack.core();
    if (emitEvents) {
        emitRegistration(entry, SipStateText::unregistering, QString(), 0, 0);
    }
    // Erasing invalidates the reference, so everything needed later is copied first. Erasing
    // before removeAccount() also means that callbacks for this account find no entry and cannot
    // report its end a second time.
    Entry gone = entry;
    auto account = entry.account;
    auto auth = entry.auth;
    m_entries.erase(m_entries.begin() + (&entry - m_entries.data()));
    if (account) {
        // Removing a registered account sends REGISTER with Expires 0.
        core->removeAccount(account);
    }
    if (auth) {
        // Two entries can have the same user name and domain, for example the active account and
        // an organisation account of one user. The credentials then stay in the core, or the
        // remaining account could no longer answer a challenge.
        bool shared = false;
        for (const Entry &e : m_entries) {
            shared =
                shared
                || (e.auth && e.auth->getUsername() == auth->getUsername() && e.auth->getDomain() == auth->getDomain());
        }
        if (!shared) {
            core->removeAuthInfo(auth);
        }
    }
    m_keepAlive.remove(gone.id);
    applyStackKeepAlive();
    if (emitEvents) {
        emitRegistration(gone, SipStateText::unregistered, QString(), 0, 0);
    }
    // Removing the default account would leave calls without the active one as their default, so
    // it is set again if it is still listed. When the active account itself was removed, nothing
    // is chosen here.
    if (core->getDefaultAccount() == nullptr || (account && core->getDefaultAccount() == account)) {
        if (Entry *active = byId(QString())) {
            core->setDefaultAccount(active->account);
        }
    }
    applyCertificatePolicy();
}

// Records the state before the event goes out, so that whatever reacts to the event already finds
// the new lastState.
void SipAgentAccounts::emitRegistration(Entry &entry, const QString &state, const QString &reason, int code, int status)
{
    entry.lastState = state;
    m_events.emitEvent(SipEventMaps::registration(state, reason, code, status, entry.id));
}

void SipAgentAccounts::onRegistrationState(const std::shared_ptr<linphone::Account> &account,
                                           linphone::RegistrationState state, const std::string &message)
{
    Entry *e = byAccount(account);
    if (!e) {
        return; // an account being removed, or one of an earlier stack
    }
    switch (state) {
    case linphone::RegistrationState::Progress:
        // A refresh of a registration that stands is not shown as a new attempt.
        if (e->lastState == SipStateText::registered || e->lastState == SipStateText::registering) {
            return;
        }
        emitRegistration(*e, SipStateText::registering, QString(), 0, 0);
        return;
    case linphone::RegistrationState::Ok:
        // A routine refresh ends here silently. After keeps() has asked for one, the exchange
        // reads true and clears the flag in one step, so exactly one Ok is announced and the next
        // is silent again.
        if (e->lastState == SipStateText::registered && !std::exchange(e->announceRefresh, false)) {
            return;
        }
        emitRegistration(*e, SipStateText::registered, QStringLiteral("OK"), 200, 0);
        return;
    case linphone::RegistrationState::Cleared:
        if (e->lastState != SipStateText::unregistered) {
            emitRegistration(*e, SipStateText::unregistered, QString(), 200, 0);
        }
        return;
    case linphone::RegistrationState::Failed: {
        e->announceRefresh = false;
        int code = 0;
        // The code stays 0 unless reasonFor() fills it in. The event also carries the stack's own
        // reason as a number, beside that code.
        const QString reason = m_failures.reasonFor(account->getErrorInfo(), message, &code);
        emitRegistration(*e, SipStateText::failed, reason, code,
                         static_cast<int>(account->getErrorInfo()->getReason()));
        return;
    }
    case linphone::RegistrationState::None:
        return;
    }
}

// Verification is given up only when there is at least one TLS account and every TLS account
// allows bad certificates. Two TLS accounts of which one allows them still give true, as does a
// list with UDP and TCP only.
bool SipAgentAccounts::wantsVerification() const
{
    bool anyTls = false;
    bool allAllow = true;
    auto consider = [&](TransportType t, bool allow) {
        if (t == TransportType::tls) {
            anyTls = true;
            allAllow = allAllow && allow;
        }
    };
    bool activeCounted = false;
    for (const Entry &e : m_entries) {
        consider(e.transport, e.allowBadCert);
        activeCounted = activeCounted || e.isActive();
    }
    // Before the active account is registered, its settings are already known and count as if it
    // were listed, so that the stack starts with the policy this account will need.
    if (!activeCounted && m_stack.isInitialized()) {
        consider(m_stack.settings().transport, m_stack.settings().allowBadCert);
    }
    return !(anyTls && allAllow);
}

bool SipAgentAccounts::inProgress() const
{
    for (const Entry &e : m_entries) {
        // An empty state belongs to an entry just added, for which no event has gone out yet; it
        // counts as waiting, like registering. A failed entry does not.
        if (e.lastState.isEmpty() || e.lastState == SipStateText::registering) {
            return true;
        }
    }
    return false;
}

QString SipAgentAccounts::mediaEncryptionOf(const QString &id) const
{
    for (const Entry &e : m_entries) {
        if (e.id == id) {
            return e.mediaEncryption;
        }
    }
    return QStringLiteral("none");
}

// One account with any encryption setting other than "none" makes the answer "optional", whatever
// that setting is; an empty list gives "none".
QString SipAgentAccounts::idleMediaEncryption() const
{
    for (const Entry &e : m_entries) {
        if (e.mediaEncryption != QLatin1String("none")) {
            return QStringLiteral("optional");
        }
    }
    return QStringLiteral("none");
}

void SipAgentAccounts::applyCertificatePolicy()
{
    bool anyTlsOpen = false;
    for (const Entry &e : m_entries) {
        anyTlsOpen = anyTlsOpen || e.transport == TransportType::tls;
    }
    // Connections opened without verification must not carry another account's traffic.
    m_stack.setVerification(wantsVerification(), anyTlsOpen);
}

// Emits no events of its own, unlike remove() with emitEvents. The core is touched only for
// entries that hold an account, so an empty list needs no stack. The references are dropped here
// so that the list keeps no account of this stack alive.
void SipAgentAccounts::clear()
{
    m_keepAlive.clear();
    for (Entry &e : m_entries) {
        if (e.account) {
            m_stack.core()->removeAccount(e.account);
        }
        e.account.reset();
        e.auth.reset();
    }
    m_entries.clear();
}
