/*
 * Remembers one org account registered beside the active one, and chooses the account for room
 * calls. Requests to register or clear are queued as steps on the registration chain, where the
 * client's calls are awaited one after the other. The steps and the coordinator share one State: a
 * step reads the remembered id when it runs and updates it after its calls, while
 * ensureOrgRegistered compares against it at the moment of the request.
 */
#include "sip/registration_coordinator.h"

#include "core/log/debug_logger.h"
#include "core/log/log_line.h"
#include "sip/account_registration.h"

namespace {

constexpr LogLine coordinatorLog{u"[RegistrationCoordinator] "};

QString idOrNull(const std::optional<QString> &id) { return id.value_or(QStringLiteral("null")); }

} // namespace

RegistrationCoordinator::RegistrationCoordinator(SipClient client)
    : m_state(std::make_shared<State>(State{std::move(client), std::nullopt, std::nullopt}))
{}

// Only the id, transport, host and port count: account "7" over TLS to host "pbx" on port 5061
// gives "7|tls|pbx:5061". A new password or display name alone leaves the signature equal, so
// ensureOrgRegistered sees no change; reregisterOrg gets past that.
QString RegistrationCoordinator::connectionSignature(const SipAccount &account)
{
    const SipConnectionParams c = deriveConnection(account);
    return account.id() + QLatin1Char('|') + valueName(c.transport) + QLatin1Char('|') + c.host + QLatin1Char(':')
           + QString::number(c.port);
}

namespace {

// Gives ensureOrgRegistered a finished task to return when there is nothing to do, as it is not a
// coroutine itself.
QCoro::Task<> completed() { co_return; }

// The queued co-registration step. Free coroutines with their own copies keep the steps safe when
// the coordinator is gone before they run.
QCoro::Task<> coRegisterStep(std::shared_ptr<RegistrationCoordinator::State> state, std::optional<SipAccount> candidate,
                             std::optional<QString> signature, std::optional<QString> foundId,
                             std::optional<QString> selectedId, QString userAgent)
{
    // A remembered registration is given up before the new one is made, also when the id is the
    // same and only its signature changed.
    if (state->id) {
        // A copy, because onGlobalUnregister may reset state->id while the call below is awaited.
        const QString stale = *state->id;
        coordinatorLog(QStringLiteral("unregister stale org account id=") + stale);
        // A failed unregister is only logged. The account is forgotten either way, and the step
        // goes on to the new registration.
        try {
            co_await state->client.unregisterAccount(stale);
        } catch (...) {
            coordinatorLog(QStringLiteral("unregisterAccount(") + stale + QStringLiteral(") failed: ")
                           + errorText(std::current_exception()));
        }
        state->id.reset();
        state->signature.reset();
    }
    if (!candidate) {
        coordinatorLog(QStringLiteral("ensureOrgRegistered: skip co-registration (org=") + idOrNull(foundId)
                       + QStringLiteral(" selected=") + idOrNull(selectedId) + QStringLiteral(")"));
        co_return;
    }
    const SipConnectionParams c = deriveConnection(*candidate);
    // Must come before registerAccount. If either call throws, the error goes to whoever awaits
    // the task and nothing is remembered, so the next request for this account queues a step
    // again.
    co_await state->client.ensureInitialized(stackSettingsFor(*candidate, userAgent));
    coordinatorLog(QStringLiteral("registerAccount org id=") + candidate->id() + QStringLiteral(" host=") + c.host
                   + QLatin1Char(':') + QString::number(c.port) + QStringLiteral(" transport=") + valueName(c.transport)
                   + QStringLiteral(" domain=") + c.domain);
    OrgAccountRegistration r;
    r.accountId = candidate->id();
    r.username = c.username;
    r.password = candidate->password();
    r.domain = c.domain;
    r.serverHost = c.host;
    r.serverPort = c.port;
    r.transport = c.transport;
    r.allowBadCert = candidate->allowBadCert();
    r.displayName = candidate->displayName();
    r.keepAliveMethod = valueName(candidate->keepAliveMethod());
    r.keepAliveInterval = candidate->keepAliveInterval();
    r.mediaEncryption = mediaEncryptionPolicy(candidate->mediaEncryption());
    co_await state->client.registerAccount(std::move(r));
    // Set only after registerAccount has succeeded, and both together, since the no-op check
    // compares the pair.
    state->id = candidate->id();
    state->signature = signature;
}

QCoro::Task<> clearStep(std::shared_ptr<RegistrationCoordinator::State> state)
{
    // What is registered when the step runs: a co-registration queued before it is released too.
    if (!state->id) {
        co_return;
    }
    // Copied for the same reason as in coRegisterStep: the shared id may be reset during the
    // await.
    const QString id = *state->id;
    coordinatorLog(QStringLiteral("clear org registration id=") + id);
    try {
        co_await state->client.unregisterAccount(id);
    } catch (...) {
        coordinatorLog(QStringLiteral("unregisterAccount(") + id + QStringLiteral(") failed: ")
                       + errorText(std::current_exception()));
    }
    state->id.reset();
    state->signature.reset();
}

} // namespace

// The candidate and the no-op check are settled during the call itself; only the step waits for
// its turn on the chain.
QCoro::Task<> RegistrationCoordinator::ensureOrgRegistered(QList<SipAccount> accounts,
                                                           std::optional<SipAccount> selected, QString userAgent)
{
    const std::optional<SipAccount> found = selectHubOrgAccount(accounts);
    std::optional<SipAccount> candidate = found;
    // An org account that is also the active one needs no second registration. With the candidate
    // gone, the step only releases what is still remembered.
    if (found && selected && found->id() == selected->id()) {
        candidate.reset();
    }
    const std::optional<QString> id = candidate ? std::optional<QString>(candidate->id()) : std::nullopt;
    std::optional<QString> signature =
        candidate ? std::optional<QString>(connectionSignature(*candidate)) : std::nullopt;

    // Two absent values match as well, so nothing is queued when there is no candidate and nothing
    // is remembered. With "7|udp|pbx:5060" remembered and "7|tls|pbx:5061" wanted, the ids agree
    // but the signatures differ, so a step is queued.
    if (id == m_state->id && signature == m_state->signature) {
        coordinatorLog(QStringLiteral("ensureOrgRegistered: no-op (already registered id=") + idOrNull(id)
                       + QStringLiteral(")"));
        return completed();
    }
    std::optional<QString> foundId = found ? std::optional<QString>(found->id()) : std::nullopt;
    std::optional<QString> selectedId = selected ? std::optional<QString>(selected->id()) : std::nullopt;
    return serializeRegistration([state = m_state, candidate = std::move(candidate), signature = std::move(signature),
                                  foundId = std::move(foundId), selectedId = std::move(selectedId),
                                  userAgent = std::move(userAgent)]() {
        // The lambda is a plain function that calls a coroutine taking its parameters by value, so
        // the running step does not depend on the lambda's captures staying alive.
        return coRegisterStep(state, candidate, signature, foundId, selectedId, userAgent);
    });
}

QCoro::Task<> RegistrationCoordinator::reregisterOrg(QList<SipAccount> accounts, std::optional<SipAccount> selected,
                                                     QString userAgent)
{
    // With the memory emptied, the no-op check cannot match while there is a candidate. The step
    // then finds no id to unregister and goes straight to registering, unless a step queued
    // earlier has set one by then.
    m_state->id.reset();
    m_state->signature.reset();
    return ensureOrgRegistered(std::move(accounts), std::move(selected), std::move(userAgent));
}

QCoro::Task<> RegistrationCoordinator::clearOrgRegistration()
{
    return serializeRegistration([state = m_state]() { return clearStep(state); });
}

void RegistrationCoordinator::onGlobalUnregister()
{
    m_state->id.reset();
    m_state->signature.reset();
}

std::optional<QString> RegistrationCoordinator::outboundAccountId(const QList<SipAccount> &accounts,
                                                                  const std::optional<QString> &hubHost,
                                                                  bool isRoomCall,
                                                                  const std::optional<SipAccount> &selected) const
{
    // The answer rests on the arguments alone and not on m_state, so a returned id does not tell
    // whether that account is registered at the moment.
    if (!isRoomCall) {
        return std::nullopt;
    }
    const std::optional<SipAccount> org = selectHubOrgAccount(accounts, hubHost);
    // The default route already leaves through the selected account, so no id is needed.
    if (org && selected && org->id() == selected->id()) {
        coordinatorLog(QStringLiteral("outboundAccountId: org == selected → default route"));
        return std::nullopt;
    }
    if (org) {
        coordinatorLog(QStringLiteral("outboundAccountId: route via org id=") + org->id());
        return org->id();
    }
    coordinatorLog(QStringLiteral("outboundAccountId: org not found → default route (isRoom=true hubHost=")
                   + hubHost.value_or(QStringLiteral("null")) + QStringLiteral(")"));
    return std::nullopt;
}
