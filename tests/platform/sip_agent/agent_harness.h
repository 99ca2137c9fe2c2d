#pragma once

#include "platform/sip_agent/linphone_sip_agent.h"
#include "platform/sip_agent_process.h"

#include <QList>
#include <QObject>
#include <QString>
#include <QVariantMap>

#include <memory>
#include <optional>

// Runs a command in a test function and fails the test (instead of throwing) when it fails.
#define AGENT_DO(harness, ...)                                                                                         \
    do {                                                                                                               \
        const auto agentError = (harness)->invokeError(__VA_ARGS__);                                                   \
        QVERIFY2(!agentError, qPrintable(agentError.value_or(QString())));                                             \
    } while (false)

// One real agent in a test, with every event it sends kept in order. By default the agent runs
// in its own process, as the application runs it; a test of the agent's own pacing (its
// counters, a driven clock) runs it inside the test process.
class AgentHarness : public QObject {
    Q_OBJECT
public:
    enum class Where { agentProcess, testProcess };

    explicit AgentHarness(const LinphoneSipAgent::Options &options, Where where = Where::agentProcess);
    // The agent in its own process, supervised with these options (its restart limit, ...).
    explicit AgentHarness(SipAgentProcess::Options processOptions);
    ~AgentHarness() override;

    SipChannel &agent() { return *m_agent; }
    // Only for Where::testProcess.
    LinphoneSipAgent &inProcessAgent();
    // Only for Where::agentProcess.
    SipAgentProcess &agentProcess();

    // Runs one command to its end; throws what the agent throws.
    QVariant invoke(const QString &method, std::optional<QVariantMap> args = std::nullopt, int timeoutMs = 15000);
    // The text form of the error a command throws, or none when it succeeds.
    std::optional<QString> invokeError(const QString &method, std::optional<QVariantMap> args = std::nullopt);

    const QList<QVariantMap> &events() const { return m_events; }
    QStringList eventErrors() const { return m_eventErrors; }
    // The first event at index >= from whose keys include every key of match with that value.
    std::optional<QVariantMap> waitEvent(const QVariantMap &match, int timeoutMs = 10000, int from = 0);
    int indexOf(const QVariantMap &match, int from = 0) const;
    // Waits until that account ("" for the active one) has been in that registration state more
    // often than seenBefore times. (A match on "state" alone would also take another account's
    // event.)
    bool waitRegistration(const QString &state, const QString &accountId = {}, int seenBefore = 0,
                          int timeoutMs = 10000);
    // The "state" values of registration events (of that account, "" for the active one), or of
    // call events, in order.
    QStringList registrationStates(const QString &accountId = {}) const;
    QStringList callStates() const;
    QList<QVariantMap> eventsOfType(const QString &type) const;
    bool loggedContaining(const QString &fragment) const;
    QString dump() const;
    void clearEvents() { m_events.clear(); }

    // Argument maps of the commands.
    static QVariantMap initArgs(const QString &host, int port, const QString &transport = QStringLiteral("udp"),
                                bool allowBadCert = false);
    static QVariantMap registerArgs(const QString &user, const QString &password,
                                    const QString &domain = QStringLiteral("127.0.0.1"));
    static QVariantMap registerAccountArgs(const QString &id, const QString &user, const QString &password,
                                           const QString &host, int port, const QString &transport, bool allowBadCert,
                                           const QString &domain = {});

private:
    explicit AgentHarness(std::unique_ptr<SipChannel> agent);

    std::unique_ptr<SipChannel> m_agent;
    QList<QVariantMap> m_events;
    QStringList m_eventErrors;
};
