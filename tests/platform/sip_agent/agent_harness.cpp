/*
 * Drives a SIP agent through the SipChannel interface, whether it lives in the test process or in
 * one of its own, and records what it reports. The constructors connect the agent's signals, which
 * append to m_events in order of arrival. The wait and query methods scan that list instead of
 * listening for signals, so an event that came before the wait is found as well. The static
 * methods build the argument maps for the agent's calls from the same settings types and their
 * toArguments.
 */
#include "agent_harness.h"

#include "sip_peers/agent_process.h"
#include "sip_peers/peer_process.h"
#include "test_env.h"

#include "platform/sip_channel_contract.h"

#include <QJsonDocument>
#include <QJsonObject>

namespace {
// Both branches return the same interface, so a test can run against either; only inProcessAgent
// and agentProcess depend on which one was made.
std::unique_ptr<SipChannel> makeAgent(const LinphoneSipAgent::Options &options, AgentHarness::Where where)
{
    if (where == AgentHarness::Where::testProcess) {
        return std::make_unique<LinphoneSipAgent>(options);
    }
    // A clock cannot be handed to another process.
    Q_ASSERT(!options.clockMs);
    return std::make_unique<SipAgentProcess>(SipPeers::agentProcessOptions(options));
}
} // namespace

AgentHarness::AgentHarness(const LinphoneSipAgent::Options &options, Where where)
    : AgentHarness(makeAgent(options, where))
{}

AgentHarness::AgentHarness(SipAgentProcess::Options processOptions)
    : AgentHarness(std::make_unique<SipAgentProcess>(std::move(processOptions)))
{}

// Takes ownership of the agent. The other constructors end here, so the signals are connected once
// and before the first invoke.
AgentHarness::AgentHarness(std::unique_ptr<SipChannel> agent) : m_agent(std::move(agent))
{
    // With this as context object, the lambdas run in the harness's thread and the connections end
    // with the harness.
    connect(m_agent.get(), &SipChannel::event, this, [this](const QVariantMap &e) { m_events.append(e); });
    connect(m_agent.get(), &SipChannel::eventError, this, [this](const QString &e) { m_eventErrors.append(e); });
}

// Needs a harness made with Where::testProcess: the cast gives null for another kind of channel,
// which the assert catches in debug builds.
LinphoneSipAgent &AgentHarness::inProcessAgent()
{
    auto *agent = qobject_cast<LinphoneSipAgent *>(m_agent.get());
    Q_ASSERT(agent);
    return *agent;
}

// The counterpart for a harness whose agent runs in its own process, from either constructor.
SipAgentProcess &AgentHarness::agentProcess()
{
    auto *process = qobject_cast<SipAgentProcess *>(m_agent.get());
    Q_ASSERT(process);
    return *process;
}

// Runs dispose while m_agent still exists, as members are destroyed after this body. Exceptions
// are swallowed because one leaving a destructor would end the test program.
AgentHarness::~AgentHarness()
{
    try {
        invoke(QStringLiteral("dispose"));
    } catch (...) {}
}

QVariant AgentHarness::invoke(const QString &method, std::optional<QVariantMap> args, int timeoutMs)
{
    return TestEnv::await(m_agent->invoke(method, std::move(args)), timeoutMs);
}

std::optional<QString> AgentHarness::invokeError(const QString &method, std::optional<QVariantMap> args)
{
    return TestEnv::awaitError(m_agent->invoke(method, std::move(args)), 15000);
}

// Finds the first event at or after from that holds every pair in match; further keys in the event
// do not matter. An empty match accepts the first event it looks at, and a from past the end gives
// -1.
int AgentHarness::indexOf(const QVariantMap &match, int from) const
{
    for (int i = qMax(0, from); i < m_events.size(); ++i) {
        const QVariantMap &e = m_events.at(i);
        bool all = true;
        for (auto it = match.cbegin(); it != match.cend() && all; ++it) {
            // contains is needed because value gives an invalid QVariant for a missing key, which
            // would equal an invalid expected value.
            all = e.contains(it.key()) && e.value(it.key()) == it.value();
        }
        if (all) {
            return i;
        }
    }
    return -1;
}

// Events already recorded count, so to wait for a new one pass as from the number of events seen
// so far. Returns a copy, or nullopt on timeout.
std::optional<QVariantMap> AgentHarness::waitEvent(const QVariantMap &match, int timeoutMs, int from)
{
    int found = -1;
    SipPeers::waitUntil(
        [&] {
            found = indexOf(match, from);
            return found >= 0;
        },
        timeoutMs);
    if (found < 0) {
        return std::nullopt;
    }
    return m_events.at(found);
}

// Waits until the account has reported state more than seenBefore times. With 1, the first report
// is passed over and the second ends the wait; with 0, an earlier report is enough.
bool AgentHarness::waitRegistration(const QString &state, const QString &accountId, int seenBefore, int timeoutMs)
{
    return SipPeers::waitUntil([&] { return registrationStates(accountId).count(state) > seenBefore; }, timeoutMs);
}

// Keeps repeats and order, since waitRegistration counts them. An event without accountId reads as
// an empty string, so an empty accountId selects those.
QStringList AgentHarness::registrationStates(const QString &accountId) const
{
    QStringList out;
    for (const QVariantMap &e : m_events) {
        if (e.value(QStringLiteral("type")) == QLatin1String("registrationState")
            && e.value(QStringLiteral("accountId")).toString() == accountId) {
            out << e.value(QStringLiteral("state")).toString();
        }
    }
    return out;
}

// States of all calls come in one list, in order of arrival, without telling the calls apart.
QStringList AgentHarness::callStates() const
{
    QStringList out;
    for (const QVariantMap &e : m_events) {
        if (e.value(QStringLiteral("type")) == QLatin1String("callState")) {
            out << e.value(QStringLiteral("state")).toString();
        }
    }
    return out;
}

QList<QVariantMap> AgentHarness::eventsOfType(const QString &type) const
{
    QList<QVariantMap> out;
    for (const QVariantMap &e : m_events) {
        if (e.value(QStringLiteral("type")) == type) {
            out << e;
        }
    }
    return out;
}

bool AgentHarness::loggedContaining(const QString &fragment) const
{
    for (const QVariantMap &e : eventsOfType(QStringLiteral("log"))) {
        // The search is case-sensitive.
        if (e.value(QStringLiteral("message")).toString().contains(fragment)) {
            return true;
        }
    }
    return false;
}

QString AgentHarness::dump() const
{
    QStringList lines;
    for (const QVariantMap &e : m_events) {
        // Compact JSON keeps each event on one line.
        lines << QString::fromUtf8(QJsonDocument(QJsonObject::fromVariantMap(e)).toJson(QJsonDocument::Compact));
    }
    return lines.join(QLatin1Char('\n'));
}

QVariantMap AgentHarness::initArgs(const QString &host, int port, const QString &transport, bool allowBadCert)
{
    SipStackSettings s;
    s.serverHost = host;
    s.serverPort = port;
    // A transport name that transportFromName does not know becomes udp.
    s.transport = transportFromName(transport).value_or(TransportType::udp);
    s.allowBadCert = allowBadCert;
    s.userAgent = QStringLiteral("FernioSIP/1.0.0 (Linux; sip)");
    s.codecs = QStringList{QStringLiteral("PCMU/8000"), QStringLiteral("PCMA/8000")};
    s.dtmfMode = QStringLiteral("rfc2833");
    return s.toArguments();
}

QVariantMap AgentHarness::registerArgs(const QString &user, const QString &password, const QString &domain)
{
    // The values are matched to fields by position, so a change in the field order of
    // SipRegistration must be followed here.
    return SipRegistration{user, password,    domain, QStringLiteral("Agent ") + user, QStringLiteral("crlf"),
                           30,   std::nullopt}
        .toArguments();
}

QVariantMap AgentHarness::registerAccountArgs(const QString &id, const QString &user, const QString &password,
                                              const QString &host, int port, const QString &transport,
                                              bool allowBadCert, const QString &domain)
{
    OrgAccountRegistration r;
    r.accountId = id;
    r.username = user;
    r.password = password;
    // An empty domain falls back to the server host: with host "pbx" and no domain, both are
    // "pbx".
    r.domain = domain.isEmpty() ? host : domain;
    r.serverHost = host;
    r.serverPort = port;
    r.transport = transportFromName(transport).value_or(TransportType::udp);
    r.allowBadCert = allowBadCert;
    r.displayName = QStringLiteral("Org ") + user;
    r.keepAliveMethod = QStringLiteral("crlf");
    r.keepAliveInterval = 30;
    return r.toArguments();
}
